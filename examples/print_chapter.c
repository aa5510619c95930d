/* print_chapter (C): prints one chapter of a compressed help file, found by
   its name (exact, any case, unique prefix) or by "#N" for its number, with
   Unix line ends. A small C program on the installed tome library.

     print_chapter_c FILE.HLZ NAME */
#include <stdio.h>

#include <tome/tome_c.h>

static int Print(void* context, const char* data, size_t size) {
    return fwrite(data, 1, size, (FILE*)context) == size ? 0 : 1;
}

int main(int argc, char** argv) {
    tome_reader* reader = NULL;
    size_t index = 0;
    int code;
    if (argc != 3) {
        fprintf(stderr, "usage: print_chapter_c FILE.HLZ NAME|#N\n");
        return 2;
    }
    code = tome_reader_open(argv[1], &reader);
    if (code == TOME_OK) code = tome_reader_find_name(reader, argv[2], &index);
    if (code == TOME_OK) code = tome_reader_read_cb(reader, index, TOME_LINE_END_LF, Print, stdout);
    if (code != TOME_OK) {
        fprintf(stderr, "print_chapter_c: %s: %s (%s)\n", argv[1], tome_reader_message(reader),
                tome_error_name(code));
    }
    tome_reader_close(reader);
    return code == TOME_OK ? 0 : 1;
}
