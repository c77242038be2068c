// CRomComponent: the component of the system firmware, the one the setup
// session creates. It owns one system ROM object, set up by Initialize.
#ifndef DVK_FIRMCOMP_H
#define DVK_FIRMCOMP_H

#include "component.h"

class CRomComponent : public CComponent
{
public:
    CRomComponent();
    ~CRomComponent() override;

    // Sets up the system ROM object and makes it m_pROM: 1 when that worked,
    // 0 when the component is left without a ROM object (it then reports the
    // software as not supported here).
    int Initialize() override;
};

#endif
