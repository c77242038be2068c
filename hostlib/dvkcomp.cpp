// libdvkcomp.so: the entry points themselves come from the setup program's core
// (setup/entrypoints.cpp). A host binds them through the pointer types of
// dvkcomp.h, so their shapes must be exactly those. The library hands their
// component the machine's update history, which every Install keeps.
#include <type_traits>

#include "EntryPoints.h"
#include "HistoryRecorder.h"
#include "dvkcomp.h"

namespace
{

// Set while the library is loaded, before a host can call an entry point; the component
// takes it when the first call initialises it.
struct CHistoryForEntryPoints
{
    CHistoryForEntryPoints() { DvkSetEntryPointRecorder(&history); }
    ~CHistoryForEntryPoints() { DvkSetEntryPointRecorder(nullptr); }
    CHistoryRecorder history;
};
CHistoryForEntryPoints historyForEntryPoints;

} // namespace

static_assert(std::is_same<decltype(&GetInterfaceVersion), PGETINTERFACEVERSION>::value,
              "GetInterfaceVersion does not fit PGETINTERFACEVERSION");
static_assert(std::is_same<decltype(&GetProperty), PGETPROPERTY>::value,
              "GetProperty does not fit PGETPROPERTY");
static_assert(std::is_same<decltype(&Install), PINSTALL>::value, "Install does not fit PINSTALL");
