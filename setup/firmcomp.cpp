#include "firmcomp.h"

CRomComponent::CRomComponent() {}

CRomComponent::~CRomComponent() {}

int CRomComponent::Initialize()
{
    // No system ROM object exists yet: the component stays without one.
    return 0;
}
