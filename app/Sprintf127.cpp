/*
 * Formats printf-style into a 128-byte buffer; longer output is cut to 127 characters.
 */
#include "app/Sprintf127.h"

#include <cstdarg>
#include <cstdio>

std::string vSprintf127(const char* pszFormat, ...)
{
    char szText[128];
    va_list args;
    va_start(args, pszFormat);
    std::vsnprintf(szText, sizeof szText, pszFormat, args);
    va_end(args);
    return szText;
}
