#pragma once
#include <QLatin1String>

// A constant Latin-1 text whose length the compiler counts: QLatin1String's constructor from a bare pointer
// calls strlen, which GCC folds in a constant expression and Clang does not.
template<int N> constexpr QLatin1String latin1Text(const char (&text)[N])
{
    return QLatin1String(text, N - 1);
}
