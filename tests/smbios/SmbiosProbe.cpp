// Runs inside the simulated server: prints what the SMBIOS reader finds there, one
// key=value line each (source, exists, name, date, product).
#include "DvkSandbox.h"
#include "SMBIOS.h"

#include <cstdio>

int main()
{
    DvkRequireSandbox();
    CSMBIOS smbios;
    printf("source=%s\n", smbios.GetSource());
    printf("exists=%d\n", smbios.Exists());
    printf("name=%s\n", static_cast<const char*>(smbios.GetROMName()));
    printf("date=%s\n", static_cast<const char*>(smbios.GetROMDate()));
    printf("product=%s\n", static_cast<const char*>(smbios.GetProductName()));
    return 0;
}
