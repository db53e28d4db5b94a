/* QIM, the library's own picture format: a plain sequence of chunks, each a four-character tag, a
 * 32-bit little-endian data length and that many data bytes, with no file header, padding or
 * trailer. Known tags: "QIMG" (8 bytes: the constant 0x1234ABCD, 16-bit width, 16-bit height),
 * "RGBA" (red, green, blue, alpha per pixel, rows from the top), "PNDX" (one palette index per
 * pixel), "PCON" (palette entries red, green, blue, flags; flags bit 7 marks a transparent colour),
 * "PCN2" (palette entries red, green, blue, alpha, unused byte) and "INVP" (kept, never
 * interpreted).
 *
 * Two groups of operations: ReadQIM and WriteQIM move an Image32 from and to a file; the chunk-list
 * operations load a whole file as a list of chunks, look chunks up by tag and write the list back
 * byte for byte. A tag passed as a 32-bit value holds the four tag bytes in file order in memory
 * (so on any machine its bytes can be copied from and to a file unchanged).
 *
 * Failures set gErrorCode to 6 (TK_ERR_FAIL) and append their message to the error text. A second
 * chunk of a kind that may appear once ends the process with exit code 1 after an assertion report
 * "ASSERTION FAILURE (In <unknown> in  <source file> at <line>): Multiple <tag> chunks in file",
 * a line break, and "       Call chain: " with an empty chain. */
#ifndef TARSIO_READQIM_H
#define TARSIO_READQIM_H

#include <stdint.h>

#include "tarsio/export.h"
#include "tarsio/imagerecords.h"
#include "tarsio/lists.h"

TARSIO_BEGIN_C

/* One chunk exactly as in the file, in one allocation of length + 8 bytes: this header directly
 * followed by the length data bytes. */
typedef struct QIMChunk {
  uint32_t tag;    /* the four tag bytes in file order */
  uint32_t length; /* number of data bytes (held in the machine's byte order) */
} QIMChunk;

/* A list node holding one chunk; the node owns the chunk's buffer. */
typedef struct ChunkNode {
  Node node;       /* without a name */
  QIMChunk* chunk; /* the chunk's buffer, from malloc */
} ChunkNode;

/* A whole QIM file as a list of chunks in file order. The record owns its nodes. */
typedef struct QIMFile {
  NamedList chunks; /* the ChunkNodes, in file order; the list has no name */
  NamedList* list;  /* points at `chunks`: the operations reach the list through it */
  QIMChunk* qimg;   /* the "QIMG" chunk, or null while none has been met */
  QIMChunk* rgba;   /* the "RGBA" chunk, or null */
  QIMChunk* pcon;   /* the "PCON" chunk, or null */
  QIMChunk* invp;   /* the "INVP" chunk, or null */
} QIMFile;

/* Reads a picture from `file`, positioned at its start, into `image`, a zeroed record. Chunks are
 * read in file order until the "QIMG" chunk and either "RGBA", or "PNDX" with "PCON" or "PCN2",
 * have been met; chunks after that are never looked at, and of the two palettes "PCON" is used when
 * both were met. A second "QIMG", "RGBA", "PNDX", "PCON" or "PCN2" chunk met before then ends the
 * process (see above). On success returns 1 and the record holds width, height, alpha field 4 and a
 * new pixel array from malloc that belongs to the image. Returns 0 with no pixel array:
 *   without touching the error state when the chunks needed were not all found;
 *   with code 6 and "Out of memory reading qim" when the pixel array cannot be had;
 *   with code 6 and "QIM chunk '%s' runs past the end of the file" (a chunk's length reaches
 *     beyond the file; the tag is shown with '?' for bytes that are not printable), "QIM header
 *     chunk of %u bytes is too short" (a "QIMG" chunk with fewer than 8 data bytes), "QIM %s chunk
 *     of %u bytes is too short for %d x %d pixels" (an "RGBA" or "PNDX" chunk with fewer bytes than
 *     the picture needs), or "QIM palette index %d beyond the %u entries of its %s chunk". */
TARSIO_API int ReadQIM(Image32* image, MemFile* file);

/* Writes `image` to `fd`, open for writing: a "QIMG" chunk (the constant, width and height as
 * 16-bit numbers) and an "RGBA" chunk of width * height * 4 bytes, every pixel as red, green, blue,
 * alpha, rows in the image's order. Returns 1. Returns 0 without writing anything, with code 6 and
 * a message, for a picture the header cannot record: wider or higher than 65535 pixels ("Picture of
 * %d x %d pixels too large for qim"), a width or height below 0 or pixels missing. Writes go
 * through CHK_write, which ends the process with exit code 1 when the system refuses one; the
 * writer needs no memory of its own. */
TARSIO_API int WriteQIM(int fd, const Image32* image);

/* Write `value` as 4 bytes (WriteLong) or its low 16 bits as 2 bytes (WriteShort), little-endian,
 * through CHK_write. Return the number of bytes written (4 or 2); a refused write ends the
 * process. */
TARSIO_API int WriteLong(int fd, uint32_t value);
TARSIO_API int WriteShort(int fd, uint32_t value);

/* Prints the four bytes of `tag` in memory order as characters ("%c%c%c%c") to standard output
 * with the standard printf. */
TARSIO_API void PrintTag(uint32_t tag);

/* A new QIMFile with an empty chunk list and every chunk pointer null, or null with code 6 and "Out
 * of memory reading qim". The caller owns it and releases it with FreeQIMFile. */
TARSIO_API QIMFile* NewQIMFile(void);
/* NewQIMFile, ending the process with exit code 1 (printing nothing) when it fails. */
TARSIO_API QIMFile* NewQIMFileOrExit(void);

/* A new node holding a chunk buffer of `length` + 8 bytes whose header holds `tag` and `length`
 * (the data bytes are not cleared). The node is not in a list. When the node cannot be had the
 * process ends with CHK_NewNode's message; when the buffer cannot be had, returns null with code 6
 * and "Out of memory reading qim", the node released again. The caller owns the result and
 * releases it with FreeChunk (or with the QIMFile whose list it joins). */
TARSIO_API ChunkNode* NewChunk(uint32_t tag, uint32_t length);
/* NewChunk, ending the process with exit code 1 (printing nothing) when it fails. */
TARSIO_API ChunkNode* NewChunkOrExit(uint32_t tag, uint32_t length);

/* Reads the whole file at `path` into a new QIMFile: every chunk in file order, and the chunk
 * pointers of the first "QIMG", "RGBA", "PCON" and "INVP" chunk; a second chunk of one of these
 * four ends the process (see above). An empty file gives an empty list. A file that cannot be
 * opened or read ends the process with the checked operation's message. Returns the record, which
 * the caller owns and releases with FreeQIMFile, or null after releasing everything read so far:
 * with NewQIMFile's or NewChunk's failure, or with code 6 and "Truncated chunk in qim file '%s'"
 * when a chunk's data runs past the end of the file (8 header bytes cut short at the end are no
 * chunk and end the list). */
TARSIO_API QIMFile* ReadQIMChunks(const char* path);

/* Releases the node's chunk buffer and the node. The node must not be in a list. Null is ignored.
 */
TARSIO_API void FreeChunk(ChunkNode* node);

/* Removes and releases every node of the list, then the record. Null is ignored. */
TARSIO_API void FreeQIMFile(QIMFile* file);

/* The first node in list order whose chunk has the tag `tag`, or null if there is none. */
TARSIO_API ChunkNode* FindChunk(QIMFile* file, uint32_t tag);

/* Writes every chunk of the list in order (the 8 header bytes with the length little-endian, then
 * the data) to `path` and returns 1. A file read with ReadQIMChunks and written back is identical
 * to the input. The chunks go to a new file beside `path`, which takes the name only when
 * complete (an existing file keeps its permission bits, a new one gets what the umask allows). A
 * file that cannot be created or written ends the process with the checked operation's message,
 * leaving an existing file of that name as it was. */
TARSIO_API int WriteQIMChunks(const char* path, QIMFile* file);

TARSIO_END_C

#endif /* TARSIO_READQIM_H */
