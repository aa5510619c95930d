// print_chapter: prints one chapter of a compressed help file, found by its
// name or by "#N" for its number. A small program on the installed tome
// library, built outside its source tree.
//
//   print_chapter FILE.HLZ NAME
#include <cstdio>
#include <string>

#include <tome/tome.h>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: print_chapter FILE.HLZ NAME|#N\n");
        return 2;
    }
    tome::HelpReader reader;
    tome::Status status = reader.Open(argv[1]);
    if (!status.Ok()) {
        std::fprintf(stderr, "print_chapter: %s: %s\n", argv[1], status.message.c_str());
        return 1;
    }
    const std::string wanted = argv[2];
    for (const tome::Chapter& chapter : reader.Chapters()) {
        if (chapter.name != wanted && wanted != "#" + std::to_string(chapter.number)) continue;
        // Stored lines end with a carriage return; print them with line feeds.
        status = reader.ForEachLine(chapter, [](std::string_view line) {
            std::fwrite(line.data(), 1, line.size(), stdout);
            std::fputc('\n', stdout);
            return true;
        });
        if (!status.Ok()) {
            std::fprintf(stderr, "print_chapter: %s: %s\n", argv[1], status.message.c_str());
            return 1;
        }
        return 0;
    }
    std::fprintf(stderr, "print_chapter: %s: no chapter %s\n", argv[1], argv[2]);
    return 1;
}
