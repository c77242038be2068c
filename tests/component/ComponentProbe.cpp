// Runs inside a simulated server: initialises one CRomComponent and prints
// what Initialize returned and whether the component kept a ROM object.
#include <cstdio>

#include "DvkSandbox.h"
#include "firmcomp.h"

int main()
{
    DvkRequireSandbox();
    CRomComponent component;
    int nResult = component.Initialize();
    printf("initialize=%d rom=%d\n", nResult, component.m_pROM != nullptr ? 1 : 0);
    return 0;
}
