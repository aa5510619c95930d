/* The tome library's C interface: read, check, pack and unpack compressed
   help files (".HLZ") from C and from any language that calls C. A thin
   layer over the C++ API of tome.h; the same files, the same bytes.

   Contract
   - Every call that can fail returns an int code: TOME_OK (0) or one of the
     codes below, whose values never change. tome_error_name(code) names it.
   - No C++ exception ever leaves a call of this header; running out of
     memory is TOME_OUT_OF_MEMORY.
   - A tome_reader is an opaque handle. tome_reader_open* give one in every
     case but out of memory (then NULL), so that the message of a failed open
     can be read; the caller closes it with tome_reader_close (a call on a
     handle whose open failed gives TOME_INVALID_ARGUMENT). A handle is
     used by one thread at a time; separate handles, and the calls without a
     handle, may run on separate threads at once.
   - tome_reader_message(reader) is the one-line message of the handle's
     last failure ("" after a success); it stays valid until the next call on
     the handle. tome_last_message() is the same for the calls without a
     handle, per thread.
   - Memory the library hands out (tome_pack, tome_unpack) is released with
     tome_free. Input buffers are only read, and never kept past the call
     (tome_reader_open_bytes copies them). Descriptors passed in stay the
     caller's: the library neither closes them nor keeps them.
   - Chapters are addressed by index, 0 .. tome_reader_chapter_count() - 1,
     in file order; their numbers are in tome_chapter_info. */
#ifndef TOME_TOME_C_H
#define TOME_TOME_C_H

#include <stddef.h>
#include <stdint.h>

#include <tome/export.h>
#include <tome/version.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Codes. */
#define TOME_OK 0
#define TOME_OPEN_FAILED 1       /* a file could not be opened or created */
#define TOME_READ_FAILED 2       /* a read of a file failed */
#define TOME_WRITE_FAILED 3      /* a write of an output failed */
#define TOME_TOO_LARGE 4         /* more than the format can hold */
#define TOME_NOT_HELP_FILE 5     /* not a compressed help file at all */
#define TOME_CORRUPT 6           /* a damaged file: header, table, block or index */
#define TOME_TRUNCATED 7         /* the file ends before what its header promises */
#define TOME_NOT_FOUND 8         /* no such chapter */
#define TOME_AMBIGUOUS 9         /* a chapter name that matches several chapters */
#define TOME_BUFFER_TOO_SMALL 10 /* the caller's buffer: *size says what is needed */
#define TOME_STOPPED 11          /* the caller's callback asked to stop */
#define TOME_OUT_OF_MEMORY 12
#define TOME_INVALID_ARGUMENT 13
#define TOME_INTERNAL 14 /* a fault of the library itself */

/* Line ends of a chapter's text: stored lines end with a carriage return. */
#define TOME_LINE_END_LF 0     /* "\n" */
#define TOME_LINE_END_CRLF 1   /* "\r\n", as TOMEUN writes them */
#define TOME_LINE_END_STORED 2 /* "\r", the bytes as the file holds them */

/* Flags of tome_pack and tome_pack_fd. */
#define TOME_PACK_BEST 1      /* an optimal parse: about 6 % smaller, slower */
#define TOME_PACK_UNIX_TEXT 2 /* a line feed alone ends a line too */
#define TOME_PACK_AUTO_TEXT 4 /* as UNIX_TEXT when the text has line feeds and no carriage return */

/* Encodings of a chapter's text. */
#define TOME_ENCODING_AUTO 0 /* UTF-8 when valid UTF-8, else code page 437 */
#define TOME_ENCODING_CP437 1
#define TOME_ENCODING_LATIN1 2
#define TOME_ENCODING_UTF8 3

typedef struct tome_reader tome_reader;

/* A chapter. Chapter 0, when there is one, is the preamble (no name). */
typedef struct tome_chapter_info {
    uint32_t number;
    char name[24];        /* as stored, at most 20 bytes, NUL-terminated */
    uint64_t lines;       /* lines, heading included */
    uint64_t size;        /* stored bytes (lines ended by a carriage return) */
    uint32_t first_block; /* the blocks that hold it */
    uint32_t last_block;
} tome_chapter_info;

/* Receives a chapter's text piece by piece, in order; returns 0 to go on,
   anything else to stop (the read then returns TOME_STOPPED). */
typedef int (*tome_piece_fn)(void* context, const char* data, size_t size);

TOME_API const char* tome_version(void);        /* "MAJOR.MINOR.PATCH" of the loaded library */
TOME_API unsigned tome_version_number(void);    /* TOME_VERSION_NUMBER of the loaded library */
TOME_API const char* tome_error_name(int code); /* "ok", "not found", ...; "unknown code" */
TOME_API const char* tome_last_message(void);   /* last failure of a call without a handle, this thread */

/* Opening reads the header, the block table and the whole index. */
TOME_API int tome_reader_open(const char* path, tome_reader** reader);
TOME_API int tome_reader_open_fd(int fd, tome_reader** reader); /* fd is duplicated */
TOME_API int tome_reader_open_bytes(const void* data, size_t size, tome_reader** reader);
TOME_API void tome_reader_close(tome_reader* reader); /* NULL is allowed */
TOME_API const char* tome_reader_message(const tome_reader* reader);

TOME_API size_t tome_reader_chapter_count(const tome_reader* reader);
TOME_API int tome_reader_chapter_info(tome_reader* reader, size_t index, tome_chapter_info* info);
/* Index of the chapter numbered number. */
TOME_API int tome_reader_find_number(tome_reader* reader, uint32_t number, size_t* index);
/* Index of the chapter a user names: "#N", the exact name, any case, a
   unique prefix. TOME_AMBIGUOUS names the candidates in the message. */
TOME_API int tome_reader_find_name(tome_reader* reader, const char* query, size_t* index);

/* A chapter's text with the line ends asked for, into the caller's buffer.
   *size is set to the text's size in every case but a failed read; with a
   buffer too small (buffer may be NULL with capacity 0: a size query)
   nothing is written and the code is TOME_BUFFER_TOO_SMALL. No NUL is added. */
TOME_API int tome_reader_read(tome_reader* reader, size_t index, int line_end, char* buffer, size_t capacity,
                              size_t* size);
/* The same text through a callback, a block's worth at a time: any size in
   bounded memory. */
TOME_API int tome_reader_read_cb(tome_reader* reader, size_t index, int line_end, tome_piece_fn piece,
                                 void* context);
/* The full check: every block, the length words, the index against the text. */
TOME_API int tome_reader_check(tome_reader* reader);

/* Packing a plain help text: TOMEPK's bytes for the same text and block size
   (block_size 1..15360; 0 is 6000). *packed is the library's memory: tome_free. */
TOME_API int tome_pack(const void* text, size_t size, unsigned block_size, int flags, void** packed,
                       size_t* packed_size);
/* From a descriptor to a descriptor; out_fd is written from its position on.
   The text goes in as it is: the Unix-text flags are refused here. */
TOME_API int tome_pack_fd(int in_fd, int out_fd, unsigned block_size, int flags);
/* Unpacking: the text with every line ended by CR LF, TOMEUN's bytes. */
TOME_API int tome_unpack(const void* packed, size_t size, void** text, size_t* text_size);
TOME_API int tome_unpack_fd(int in_fd, int out_fd);

/* Text in an encoding as UTF-8 (from_utf8 0), or UTF-8 into it (from_utf8 1;
   a character the code page lacks becomes '?'). *out: tome_free. */
TOME_API int tome_convert(const void* text, size_t size, int encoding, int from_utf8, void** out,
                          size_t* out_size);

TOME_API void tome_free(void* memory);

#ifdef __cplusplus
}
#endif

#endif /* TOME_TOME_C_H */
