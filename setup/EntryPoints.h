// The host entry points' own component (entrypoints.cpp): the library that carries them
// hands it the machine's update history before a host calls them.
#ifndef DVK_ENTRYPOINTS_H
#define DVK_ENTRYPOINTS_H

class CUpdateRecorder;

// The update history that the entry points' Install keeps, taken when the first entry
// point call initialises the component; not owned.
void DvkSetEntryPointRecorder(CUpdateRecorder* pRecorder);

#endif
