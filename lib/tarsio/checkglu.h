/* The library allocator and the checked wrappers.
 *
 * A CHK_ wrapper performs one call with its arguments unchanged; if the call fails it prints a
 * fixed message through TK_printf and ends the process with exit code 1 (20 where CHK_StrDup runs
 * out of memory). The wrappers never return a failure.
 *
 * Two allocation groups: CHK_StrDup, CHK_NewList, CHK_NewNode, CHK_Alloc, CHK_Calloc use
 * TK_Alloc (release with CHK_FreeString, CHK_FreeList, CHK_FreeNode, CHK_Free); CHK_NewNamedList,
 * CHK_NewNamedNode, CHK_malloc, CHK_calloc use the list allocators and malloc (release with the
 * list functions and CHK_free).
 *
 * A text a caller hands in (path, description, string) is shown in a failure message with at most
 * its first 960 characters, so that the message stays within what TK_printf accepts. */
#ifndef TARSIO_CHECKGLU_H
#define TARSIO_CHECKGLU_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "tarsio/export.h"
#include "tarsio/lists.h"

#define TK_ALLOC_FILL 0x1000 /* TK_Alloc flag: fill the block with the flags' low byte */

/* Open flags as CHK_open takes them. */
#define TK_O_RDONLY 0x0000
#define TK_O_WRONLY 0x0001
#define TK_O_RDWR 0x0002
#define TK_O_APPEND 0x0008
#define TK_O_CREAT 0x0100
#define TK_O_TRUNC 0x0200
#define TK_O_EXCL 0x0400
#define TK_O_TEXT 0x4000
#define TK_O_BINARY 0x8000

TARSIO_BEGIN_C

/* Allocates `size` bytes and stores the address (null on failure) at `*place`; with TK_ALLOC_FILL
 * in `flags` the block is filled with the flags' low byte, otherwise its content is undefined.
 * Returns 1 if a block was allocated, 0 if not (and 0 without allocating when `place` is null).
 * A size of 0 gives a valid block. The caller owns the block and releases it with TK_Free. */
TARSIO_API int TK_Alloc(void** place, size_t size, uint32_t flags);
/* TK_Alloc, ending the process with exit code 1 (no message) on failure. */
TARSIO_API int TK_AllocOrExit(void** place, size_t size, uint32_t flags);
/* Releases a block from TK_Alloc; null is ignored. */
TARSIO_API void TK_Free(void* block);

/* File wrappers. Each returns what the wrapped call returned; the failure value (in brackets)
 * prints the message and ends the process with exit code 1 instead. */

/* Opens with the TK_O_ flags as given; a created file gets permission 0600. Returns the
 * descriptor, which the caller closes. [-1: "Couldn't open <path>"] */
TARSIO_API int CHK_open(const char* path, int flags);
/* Returns the bytes read, 0 at the end of the file. [-1: "Error reading from file"] */
TARSIO_API int CHK_read(int fd, void* buffer, unsigned count);
/* Returns the bytes the system took; a short write is returned, not a failure.
 * [-1: "Error writing to file"] */
TARSIO_API int CHK_write(int fd, const void* buffer, unsigned count);
/* [-1: "Error closing file"] */
TARSIO_API int CHK_close(int fd);
/* Returns the new position. [-1: "Error seeking in file"] */
TARSIO_API int64_t CHK_lseek(int fd, int64_t offset, int origin);
/* Returns the current position. [-1: "Error getting current position in file"] */
TARSIO_API int64_t CHK_tell(int fd);
/* Returns the length of the open file; the position is unchanged.
 * [-1: "Error getting file length"] */
TARSIO_API int64_t CHK_filelength(int fd);
/* Returns the stream, which the caller closes with CHK_fclose. A null mode fails as well.
 * [null: "Couldn't open file <path>"] */
TARSIO_API FILE* CHK_fopen(const char* path, const char* mode);
/* Closes the stream and returns fclose's result; never ends the process. A null stream returns
 * EOF. */
TARSIO_API int CHK_fclose(FILE* stream);
/* Return the number of complete items transferred. A request for items that transfers none ends
 * the process (so reading at the end of a stream does); a request of no items (size or count 0)
 * returns 0. A null stream fails as well. [0: "Error reading from file" / "Error writing to
 * file"] */
TARSIO_API size_t CHK_fread(void* buffer, size_t size, size_t count, FILE* stream);
TARSIO_API size_t CHK_fwrite(const void* buffer, size_t size, size_t count, FILE* stream);
/* Returns the characters written. [below 0: "Error fprintf to file"] */
TARSIO_API int CHK_fprintf(FILE* stream, const char* format, ...) TARSIO_PRINTF(2, 3);
/* Returns the character written. [EOF: "Error in CHK_fputc writing to file"] */
TARSIO_API int CHK_fputc(int ch, FILE* stream);
/* Stream first, text second. Returns 0. [not 0: "Error in CHK_fputs writing to file"] */
TARSIO_API int CHK_fputs(FILE* stream, const char* text);
/* Returns 0. [not 0: "Error in CHK_fseek seeking in file"] */
TARSIO_API int CHK_fseek(FILE* stream, long offset, int origin);

/* Allocation wrappers, first group (TK_Alloc). The description only serves the message; the
 * caller owns every result and releases it with the function named. */

/* A copy of `text` (null for null), released with CHK_FreeString. `file` and `line` are ignored.
 * Out of memory: SysOutOfMemory with "Couldn't duplicate string '<text>'", exit code 20. */
TARSIO_API char* CHK_StrDup(const char* text, const char* file, int line);
/* Releases a CHK_StrDup copy; null is ignored. */
TARSIO_API void CHK_FreeString(char* text);
/* A zeroed, empty NamedList with a CHK_StrDup copy of `name` (may be null), released with
 * CHK_FreeList. ["Out of memory: couldn't allocate list <description>"; exit code 20 when only
 * the name cannot be copied] */
TARSIO_API NamedList* CHK_NewList(const char* name, const char* description);
/* Releases the list's name and header; its nodes are not touched. Null is ignored. */
TARSIO_API void CHK_FreeList(NamedList* list);
/* A zeroed node of `size` bytes (a size below sizeof(Node) is raised to it) with a CHK_StrDup
 * copy of `name` (may be null), released with CHK_FreeNode. `file` and `line` are ignored.
 * ["Out of memory: couldn't allocate node <description>"; exit code 20 when only the name cannot
 * be copied] */
TARSIO_API Node* CHK_NewNode(size_t size, const char* name, const char* description,
                             const char* file, int line);
/* Releases the node's name and the node; null is ignored. The description is ignored. */
TARSIO_API void CHK_FreeNode(Node* node, const char* description);
/* A block of `size` bytes, not cleared, released with CHK_Free.
 * ["Out of memory: Couldn't allocate <description>"] */
TARSIO_API void* CHK_Alloc(size_t size, const char* description);
/* A block of `size` zero bytes, released with CHK_Free.
 * ["Out of memory: Couldn't callocate <description>"] */
TARSIO_API void* CHK_Calloc(size_t size, const char* description);
/* Releases a CHK_Alloc / CHK_Calloc block; null is ignored. */
TARSIO_API void CHK_Free(void* block);

/* Allocation wrappers, second group (list allocators and malloc). */

/* NewNamedList, released with FreeNamedList. ["Out of Memory: Could allocate list <description>",
 * also when the name cannot be copied] */
TARSIO_API NamedList* CHK_NewNamedList(const char* name, const char* description);
/* NewNamedNode, released with FreeNamedNode. ["Out of memory: couldn't allocate node
 * <description>", also when the name cannot be copied] */
TARSIO_API Node* CHK_NewNamedNode(size_t size, const char* name, const char* description);
/* A block of `size` bytes from malloc, not cleared, released with CHK_free.
 * ["Out of memory: Couldn't allocate <description>"] */
TARSIO_API void* CHK_malloc(size_t size, const char* description);
/* CHK_malloc, then cleared to zero; CHK_malloc's message. */
TARSIO_API void* CHK_calloc(size_t size, const char* description);
/* Releases a CHK_malloc / CHK_calloc block; null is ignored. The description is ignored. */
TARSIO_API void CHK_free(void* block, const char* description);

TARSIO_END_C

#endif /* TARSIO_CHECKGLU_H */
