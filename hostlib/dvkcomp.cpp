// libdvkcomp.so: the entry points themselves come from the setup program's core
// (setup/entrypoints.cpp). A host binds them through the pointer types of
// dvkcomp.h, so their shapes must be exactly those.
#include <type_traits>

#include "dvkcomp.h"

static_assert(std::is_same<decltype(&GetInterfaceVersion), PGETINTERFACEVERSION>::value,
              "GetInterfaceVersion does not fit PGETINTERFACEVERSION");
static_assert(std::is_same<decltype(&GetProperty), PGETPROPERTY>::value,
              "GetProperty does not fit PGETPROPERTY");
static_assert(std::is_same<decltype(&Install), PINSTALL>::value, "Install does not fit PINSTALL");
