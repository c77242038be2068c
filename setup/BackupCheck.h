// Whether a backup image file is a sound copy of the flash: it decodes whole (every chunk
// read, its checksum right, its data decompressed) to exactly the flash's size, and those
// bytes are the flash's contents as they are now. An update unlocks the flash only when such
// a copy exists, so this is asked of the backup just written and of one already there.
//
// The chunks of an image file stand alone (each has its own checksum and compressed
// stream), so they are checked and decompressed on several threads at once; the visitor
// still sees them on the calling thread, one after the other in the file's order, and a
// file fails with the reason of its first fault in that order, as when read alone.
#ifndef DVK_BACKUPCHECK_H
#define DVK_BACKUPCHECK_H

#include <functional>
#include <string>

#include "FlashSectorSource.h"
#include "Sha256.h"
#include "Str.h"

// Hands each decoded chunk's bytes, with their offset in the image, to the visitor; the
// visitor returns 0 to stop (the decoding then counts as failed with its sWhy).
typedef std::function<int(const char* pData, unsigned long ulSize, unsigned long ulOffset,
                          CStr& sWhy)>
    DVK_IMAGE_VISITOR;

// How the decoding of an image file ended.
enum DVK_IMAGE_DECODING
{
    DVK_IMAGE_SOUND,   // decoded whole to exactly the size asked for
    DVK_IMAGE_UNSOUND, // not a sound image of that size (sWhy says why)
    DVK_IMAGE_STOPPED  // the visitor returned 0 (sWhy is the visitor's)
};

// Decodes the image file open at nFile (which it closes) through visitor, on nThreads
// threads (0: DvkChunkThreads(), at most 4). Not sound: the file is no regular file, a chunk is
// damaged, or the image is of another size than ulSize.
// With pFileSha256, the file's bytes go into it as they are read: once the file is sound,
// its digest is the whole file's.
DVK_IMAGE_DECODING DvkDecodeImageDescriptor(int nFile, unsigned long ulSize,
                                            const DVK_IMAGE_VISITOR& visitor, CStr& sWhy,
                                            unsigned nThreads = 0, CSha256* pFileSha256 = nullptr);

// Decodes the image file szPath chunk by chunk through visitor; 1 when it decodes whole to
// exactly ulSize bytes. 0 with sWhy otherwise: the file cannot be opened, is no regular file
// or is reached through a symbolic link, a chunk is damaged, the image is of another size,
// or the visitor refused.
int DvkDecodeImageFile(const char* szPath, unsigned long ulSize, const DVK_IMAGE_VISITOR& visitor,
                       CStr& sWhy, unsigned nThreads = 0, CSha256* pFileSha256 = nullptr);

// 1 when the image file szPath decodes to exactly the current contents of flash (read one
// sector at a time); 0 with sWhy when it does not, or the flash cannot be read. Stops at the
// first sector that differs. With pFileSha256, a sound file's SHA-256 as it was read for the
// check (empty when none could be computed).
int DvkIsSoundBackupOf(const char* szPath, CFlashSectorSource& flash, CStr& sWhy,
                       unsigned nThreads = 0, std::string* pFileSha256 = nullptr);

#endif
