#pragma once
// UTF-16 to UTF-8 on its own, depending on nothing else of ours, so the lowest layers (crash
// points among them) can use it.
#include <string>

// UTF-16 to UTF-8 (code page 65001, no flags); empty when the conversion fails.
std::string toUtf8(const std::wstring& text);
