#pragma once
// Environment variables as the program reads them; depends on nothing else of ours, so the
// lowest layers (crash points among them) can use it.
#include <string>

// Value of an environment variable when present, non-empty and shorter than 32,768 characters.
std::wstring usableEnvironmentValue(const wchar_t* name);
