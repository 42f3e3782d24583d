#pragma once
// Reading of the profiles' identifier texts ("UsbVid", "0x1A2B", ...), the way Cocoa's
// scanner reads an unsigned hexadecimal number.

#include <cstdint>
#include <string>

// Skips leading white space and line breaks, accepts an optional "0x"/"0X" prefix, then
// reads hexadecimal digits in either case up to the first other character. Text without
// leading digits gives 0; a value beyond 32 bits gives 0xFFFFFFFF.
uint32_t ScanHexInt(const std::string& text);
