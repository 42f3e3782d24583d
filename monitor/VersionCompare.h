#pragma once
// Bundle-version comparison in which runs of digits compare by numeric value ("1.10" is
// later than "1.9") and every other character by its code, with case.

#include <string>

// Negative, zero or positive as `a` orders before, equal to or after `b`.
int CompareVersions(const std::string& a, const std::string& b);
