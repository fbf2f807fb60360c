#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include "frame/text.h"

TEST(QuoteArgument, placeholder) {
    EXPECT_EQ(quoteArgument(L""), L"\"\"");
}
