// The update's failure texts, the component's message after a failed install: each
// defined once here, for the update, the session and the reports. They are printed byte
// for byte as the system has always printed them.
#ifndef DVK_UPDATETEXTS_H
#define DVK_UPDATETEXTS_H

#define DVK_MSG_NO_IMAGE "No compatible image found"
// "compativle" is kept as the system has always printed it.
#define DVK_MSG_NOT_COMPATIBLE "The firmware image is not compativle with this system."
#define DVK_MSG_CORRUPT "The firmware image is corrupt or could not be decompressed successfully."
// "no successful" is kept as the system has always printed it.
#define DVK_MSG_UNLOCK_FAILED "An attempt to unlock the system firmware was no successful."
#define DVK_MSG_WRITE_FAILED "An attempt to erase and reprogram the system firmware failed."
#define DVK_MSG_SIGNATURE "The firmware image signature could not be verified."
// The image held is not the one the caller was shown (another file, or another date).
#define DVK_MSG_IMAGE_CHANGED "The firmware image changed while the update was being prepared."

#endif
