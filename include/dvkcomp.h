/* The component interface: what a host installer or the setup session uses to
 * query and install the firmware component. Shared by dvksetup, the
 * host-installer library and host programs. */
#ifndef DVK_DVKCOMP_H
#define DVK_DVKCOMP_H

#ifdef __cplusplus
extern "C" {
#endif

/* Install-state record; only nState is used by the setup session. */
typedef struct _dvkinstallstate
{
    int nState;           /* INSTALLSTATE_* */
    char szMessage[1024]; /* support check's reason text; empty when none */
} DVKINSTALLSTATE;

/* Install-state codes (4, 5 and 6 carry no meaning in this system). */
#define INSTALLSTATE_CURRENT 1
#define INSTALLSTATE_OLDER 2
#define INSTALLSTATE_NEWER 3
#define INSTALLSTATE_NOT_SUPPORTED 7
#define INSTALLSTATE_UNDETERMINED 8

/* Property ids of GetProperty. */
#define PROPERTY_NAME 1
#define PROPERTY_DESCRIPTION 2
#define PROPERTY_CURRENT_VERSION 3
#define PROPERTY_NEW_VERSION 4
#define PROPERTY_INSTALL_STATE 5
#define PROPERTY_SILENT_INSTALL 6
#define PROPERTY_SILENT_UPDATE 7
#define PROPERTY_DOWNGRADE 8

/* Results of Install. */
#define INSTALL_FAILED 0UL
#define INSTALL_REBOOT_REQUIRED 2UL

/* Text sizes the getters honour: a longer text is cut to fit, with its NUL. */
#define DVK_NAME_SIZE 128        /* name and description */
#define DVK_CURVERSION_SIZE 1024 /* installed version */
#define DVK_NEWVERSION_SIZE 32   /* version offered */

typedef void (*PLOGFN)(const char* pszFormat, ...);
typedef int (*PGETINTERFACEVERSION)(unsigned long* pulVersion);
typedef int (*PGETPROPERTY)(unsigned long ulProperty, void* pData, unsigned long ulDataSize,
                            const char* pszLangCode);
typedef unsigned long (*PINSTALL)(int bSilent, PLOGFN logger, char* pszResultStr,
                                  unsigned long ulLength, const char* pszLanguage);
/* A second install function; this component provides none. */
typedef unsigned long (*PINSTALL2)(int bSilent, PLOGFN logger, char* pszResultStr,
                                   unsigned long ulLength, const char* pszLanguage,
                                   void* pReserved);

/* The exported entry points. */
int GetInterfaceVersion(unsigned long* pulVersion);
int GetProperty(unsigned long ulProperty, void* pData, unsigned long ulDataSize,
                const char* pszLangCode);
unsigned long Install(int bSilent, PLOGFN logger, char* pszResultStr, unsigned long ulLength,
                      const char* pszLanguage);

#ifdef __cplusplus
}
#endif

#endif
