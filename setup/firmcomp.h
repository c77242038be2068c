// CRomComponent: the component of the system firmware, the one the setup
// session and the exported entry points use. It owns one system ROM object
// (CSystemROM), set up by Initialize.
#ifndef DVK_FIRMCOMP_H
#define DVK_FIRMCOMP_H

#include "component.h"

class CRomComponent : public CComponent
{
public:
    CRomComponent();
    ~CRomComponent() override;

    // Creates the system ROM object and lets it read SMBIOS and its
    // configuration record: 1 when that worked and the object is now m_pROM;
    // 0 when it is destroyed again and the component stays without one (it
    // then reports the software as not supported here). Called once.
    int Initialize() override;
};

#endif
