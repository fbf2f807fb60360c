// Random identifiers in NSUUID's UUIDString form.
#pragma once

#include <string>

// A version-4 UUID, upper-case 8-4-4-4-12 hexadecimal.
std::string randomUuidString();
