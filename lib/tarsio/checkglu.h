/* The library allocator and the checked wrappers.
 *
 * A CHK_ wrapper performs one call with its arguments unchanged; if the call fails it prints a
 * fixed message through TK_printf and ends the process with exit code 1 (20 where CHK_StrDup runs
 * out of memory). The wrappers never return a failure.
 *
 * Two allocation groups: CHK_StrDup, CHK_NewList, CHK_NewNode, CHK_Alloc, CHK_Calloc use
 * TK_Alloc (release with CHK_FreeString, CHK_FreeList, CHK_FreeNode, CHK_Free); CHK_NewNamedList,
 * CHK_NewNamedNode, CHK_malloc, CHK_calloc use the list allocators and malloc (release with the
 * list functions and CHK_free). */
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
 * in `flags` the block is filled with the flags' low byte. Returns 1 if a block was allocated. */
TARSIO_API int TK_Alloc(void** place, size_t size, uint32_t flags);
/* TK_Alloc, ending the process with exit code 1 (no message) on failure. */
TARSIO_API int TK_AllocOrExit(void** place, size_t size, uint32_t flags);
TARSIO_API void TK_Free(void* block);

/* File wrappers. CHK_open creates files with permission 0600. */
TARSIO_API int CHK_open(const char* path, int flags);
TARSIO_API int CHK_read(int fd, void* buffer, unsigned count);
TARSIO_API int CHK_write(int fd, const void* buffer, unsigned count);
TARSIO_API int CHK_close(int fd);
TARSIO_API int64_t CHK_lseek(int fd, int64_t offset, int origin);
TARSIO_API int64_t CHK_tell(int fd);
TARSIO_API int64_t CHK_filelength(int fd);
TARSIO_API FILE* CHK_fopen(const char* path, const char* mode);
TARSIO_API int CHK_fclose(FILE* stream);
TARSIO_API size_t CHK_fread(void* buffer, size_t size, size_t count, FILE* stream);
TARSIO_API size_t CHK_fwrite(const void* buffer, size_t size, size_t count, FILE* stream);
TARSIO_API int CHK_fprintf(FILE* stream, const char* format, ...) TARSIO_PRINTF(2, 3);
TARSIO_API int CHK_fputc(int ch, FILE* stream);
TARSIO_API int CHK_fputs(FILE* stream, const char* text);
TARSIO_API int CHK_fseek(FILE* stream, long offset, int origin);

/* Allocation wrappers, first group (TK_Alloc). */
TARSIO_API char* CHK_StrDup(const char* text, const char* file, int line);
TARSIO_API void CHK_FreeString(char* text);
TARSIO_API NamedList* CHK_NewList(const char* name, const char* description);
TARSIO_API void CHK_FreeList(NamedList* list);
TARSIO_API Node* CHK_NewNode(size_t size, const char* name, const char* description,
                             const char* file, int line);
TARSIO_API void CHK_FreeNode(Node* node, const char* description);
TARSIO_API void* CHK_Alloc(size_t size, const char* description);
TARSIO_API void* CHK_Calloc(size_t size, const char* description);
TARSIO_API void CHK_Free(void* block);

/* Allocation wrappers, second group (list allocators and malloc). */
TARSIO_API NamedList* CHK_NewNamedList(const char* name, const char* description);
TARSIO_API Node* CHK_NewNamedNode(size_t size, const char* name, const char* description);
TARSIO_API void* CHK_malloc(size_t size, const char* description);
TARSIO_API void* CHK_calloc(size_t size, const char* description);
TARSIO_API void CHK_free(void* block, const char* description);

TARSIO_END_C

#endif /* TARSIO_CHECKGLU_H */
