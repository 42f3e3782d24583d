#pragma once
// The key and signature files in data/ (made by the stock tools; see data/README).

#include <string>

#include "tests/support/TempDir.h"

inline std::string Fixture(const std::string& name) { return readText(std::string(DM_TRUST_DATA) + "/" + name); }
