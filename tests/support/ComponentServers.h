// The simulated servers on which the component is tried, each with what a host
// sees of the component there, and the raw image that dvksim packs for them.
#ifndef DVK_TESTS_COMPONENT_SERVERS_H
#define DVK_TESTS_COMPONENT_SERVERS_H

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "DvkSandbox.h"

namespace dvktest
{

// What the component answers on a server.
struct COMPONENT_VIEW
{
    std::string sName;
    std::string sDescription;
    std::string sCurrentVersion;
    std::string sNewVersion;
    int nState;
    std::string sMessage; // the support check's reason text
};

struct SERVER_CASE
{
    const char* szName;
    std::vector<std::string> initArgs; // dvksim init options besides the image
    const char* szImageDate;           // image file dated so; null: no image
    int bROMObject;                    // the component keeps a ROM object
    COMPONENT_VIEW view;
};

// The SMBIOS of every server: dvksim's ROM name "W19 v1.0", release date
// 05/15/2000, and this product.
extern const char* const kProduct;
extern const char* const kRomDate;
extern const char* const kRecordName; // the record of family W19

// The component without a ROM object: start texts, no versions, not supported.
COMPONENT_VIEW StartView();
const std::vector<SERVER_CASE>& Servers();
const SERVER_CASE& Server(const std::string& sName); // aborts for an unknown name

void PrintTo(const SERVER_CASE& c, std::ostream* pOut);

// A raw ROM image file on the host, removed again when the object goes; its
// contents do not matter here, only the date dvksim writes into the header.
class CRawImage
{
public:
    CRawImage();
    ~CRawImage();
    CRawImage(const CRawImage&) = delete;
    CRawImage& operator=(const CRawImage&) = delete;
    const std::string& Path() const { return m_sPath; }

private:
    std::string m_sPath;
};

// Makes the server of c, with its image when it has one.
std::unique_ptr<CSimMachine> MakeServer(const SERVER_CASE& c);

} // namespace dvktest

#endif
