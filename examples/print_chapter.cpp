// print_chapter: prints one chapter of a compressed help file, found by its
// name (exact, any case, unique prefix) or by "#N" for its number, with Unix
// line ends. A small program on the installed tome library, built outside
// its source tree.
//
//   print_chapter FILE.HLZ NAME
#include <cstdio>
#include <string>

#include <tome/text.h>
#include <tome/tome.h>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: print_chapter FILE.HLZ NAME|#N\n");
        return 2;
    }
    tome::HelpReader reader;
    tome::ChapterLookup lookup;
    std::string text;
    tome::Status status = reader.Open(argv[1]);
    if (status.Ok()) status = tome::FindChapterByName(reader, argv[2], lookup);
    if (status.Ok() && !lookup.found) {
        std::fprintf(stderr, "print_chapter: %s: %s\n", argv[1],
                     tome::LookupMessage(argv[2], lookup).c_str());
        return 1;
    }
    if (status.Ok()) status = tome::ReadChapterWithLineEnds(reader, lookup.chapter, tome::LineEnd::Lf, text);
    if (!status.Ok()) {
        std::fprintf(stderr, "print_chapter: %s: %s\n", argv[1], tome::StatusText(status).c_str());
        return 1;
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
}
