// Where the simulated server's flash and ROM drivers are, and how a sandboxed command is
// given them: dvksim carries its drivers, so a machine made by dvksim init runs its
// configured drivers without further options.
#pragma once

#include "SandboxRunner.h"

#include <string>

// The folder holding libdvksimflash.so and libdvksimrom.so, found from dvksim's own file:
// the installed layout (a private folder below the library directory) or the build
// tree's lib/. 0 when neither holds them.
int DvkSimFindDriverDir(std::string& sDir);

// Makes the drivers' folder visible inside the sandbox and the loader's path for the
// command (a later --setenv LD_LIBRARY_PATH=... replaces it), and dvksim-wait in it the
// sandbox's first program. Nothing when there is none.
void DvkSimOfferDrivers(CSandboxRunner& runner);
