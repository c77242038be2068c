// Calls the sandbox guard and says where it ran: the guard must stop it on the host.
#include "DvkSandbox.h"

#include <cstdio>

int main()
{
    DvkRequireSandbox();
    printf("inside sandbox\n");
    return 0;
}
