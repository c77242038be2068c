// The facts a session adds to its log for whoever reads it later: the program's version,
// the host name, the time with its zone, the image taken (path and SHA-256, whether the
// search found it or --image named it) and the other files that fit the image pattern but
// were not taken.
#ifndef DVK_SESSIONFACTS_H
#define DVK_SESSIONFACTS_H

#include <cstdio>
#include <ctime>
#include <string>

#include "SessionReport.h"
#include "component.h"

// The image the component's ROM object holds after its preflight, into report.image and
// report.otherImages; read only (the held bytes, no second look at the directory).
void DvkGatherSessionImage(CComponent& component, DVK_SESSION_REPORT& report);

// What the component's Install came to, into report: the failure text, whether the flash
// was written, whether the update lock refused it, the restore command of a flash that may
// be partly written, and the post-update step. Call after Install.
void DvkGatherInstallFacts(CComponent& component, DVK_SESSION_REPORT& report, bool& bBusy);

// The outcome's name ("installed", "up-to-date", ...) of a session that came to this.
const char* DvkSessionOutcome(int nState, bool bNoImage, bool bAttempted, bool bInstalled,
                              bool bDeclined, bool bBusy, bool bAttemptsMade, int nSignal);

// t in ISO 8601 with the local zone's offset: "2026-12-21T10:45:00+01:00".
std::string DvkIsoTime(time_t t);

// This machine's host name; "unknown" when it cannot be had.
std::string DvkHostName();

// The log's fact lines (one each: "Program Version:", "Host Name:", "Session Time:",
// "Image Path:", "Image SHA-256:", "Other Image Not Taken:"), written after its header.
void DvkWriteSessionFacts(FILE* fp, const DVK_SESSION_REPORT& report, time_t t);

#endif
