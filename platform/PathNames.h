#pragma once
// Splitting a path into its folder and its last name, the one way every part of the
// system does it, and the name the desktop shows for a bundle (plain text: nothing is
// asked of the file system).

#include <string>
#include <string_view>

namespace platform {

struct PathParts {
  std::string folder;  // "." for a bare name, "/" for a name at the root
  std::string name;    // empty only for "/" (or an empty path)
};

// "a/b/c" -> {"a/b", "c"}, "/c" -> {"/", "c"}, "c" -> {".", "c"}; trailing slashes do not
// count ("a/b/" -> {"a", "b"}), nor do repeated ones before the name ("a//b" -> {"a", "b"}).
PathParts splitPath(std::string_view path);

inline std::string parentFolder(std::string_view path) { return splitPath(path).folder; }
inline std::string lastName(std::string_view path) { return splitPath(path).name; }

// The bundle's own name without its ".app" (…/Tavelo.app/ -> Tavelo), as the desktop shows it
// (a copy's progress, an application scope's id): one trailing ".app" goes, nothing else.
std::string ApplicationNameOf(std::string_view bundlePath);

}  // namespace platform
