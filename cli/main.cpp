#include "nvx.h"

#include <cstdio>

int main()
{
    std::puts("usage: nvx pack|extract|kind|caps|needs-password|supported ...");
    return 0;
}
