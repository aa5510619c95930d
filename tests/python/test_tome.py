"""The Python package tome against the programs: every chapter as `tome
show` prints it, packing byte for byte as TOMEPK, unpacking as TOMEUN, the
errors, several threads on one file, and damaged files.

Run by ctest (tests/python/CMakeLists.txt sets the paths below)."""

import glob
import io
import os
import shutil
import subprocess
import sys
import threading
import time

import pytest

import tome

TOME = os.environ["TOME_PATH"]
TOMEPK = os.environ["TOMEPK_PATH"]
TOMEUN = os.environ["TOMEUN_PATH"]
CORPUS = os.environ["TOME_CORPUS_DIR"]
DATA = os.environ["TOME_TEST_DATA"]


def corpus_texts():
    texts = sorted(glob.glob(os.path.join(CORPUS, "*.txt")))
    texts += [os.path.join(DATA, "texts", name) for name in ("MANUAL.TXT", "all_bytes.txt")]
    return texts


def packed_by_tomepk(text_path, scratch, switch=None):
    """TOMEPK's file for a text, made in a scratch folder."""
    folder = scratch / ("pk" + (switch or "").replace("/", "_"))
    folder.mkdir(exist_ok=True)
    shutil.copy(text_path, folder / "IN.TXT")
    subprocess.run([TOMEPK, "IN.TXT"] + ([switch] if switch else []), cwd=folder, check=True,
                   stdout=subprocess.DEVNULL)
    return folder / "IN.HLZ"


@pytest.fixture(scope="module")
def scratch(tmp_path_factory):
    return tmp_path_factory.mktemp("tome")


@pytest.mark.parametrize("text", corpus_texts(), ids=os.path.basename)
def test_every_chapter_reads_as_tome_show_prints_it(text, scratch):
    packed = packed_by_tomepk(text, scratch)
    with tome.open(str(packed)) as f:
        for chapter in f.chapters:
            shown = subprocess.run([TOME, "show", "--no-pager", str(packed), "#%d" % chapter.number],
                                   check=True, capture_output=True).stdout
            assert f.read(chapter.number, encoding=None) == shown, chapter
            stored = f.read(chapter.number, encoding=None, line_end="\r")
            assert f.read(chapter.number, encoding=None, line_end="\r\n") == stored.replace(b"\r", b"\r\n")
            assert stored.replace(b"\r", b"\n") == shown
            if chapter.name:
                assert f[chapter.name].number in [c.number for c in f.chapters if c.name == chapter.name]


@pytest.mark.parametrize("text", corpus_texts(), ids=os.path.basename)
@pytest.mark.parametrize("switch, block_size", [(None, 6000), ("/1", 1024), ("/15", 15360)])
def test_pack_and_unpack_give_the_programs_bytes(text, switch, block_size, tmp_path):
    packed = packed_by_tomepk(text, tmp_path, switch)
    with open(text, "rb") as source:
        plain = source.read()
    assert tome.pack(plain, block_size=block_size, line_ends="crlf") == packed.read_bytes()
    subprocess.run([TOMEUN, str(packed), str(tmp_path / "OUT.TXT")], check=True, stdout=subprocess.DEVNULL)
    assert tome.unpack(packed.read_bytes()) == (tmp_path / "OUT.TXT").read_bytes()


def test_a_unix_text_packs_as_its_dos_form():
    dos = b"Preamble\r\n\x0cFirst\r\nline one\r\n\x0cSecond\r\nline two\r\n"
    unix = dos.replace(b"\r\n", b"\n")
    assert tome.pack(unix) == tome.pack(dos)  # auto: line feeds and no carriage return
    assert tome.pack(unix, line_ends="lf") == tome.pack(dos)
    assert tome.pack(unix, line_ends="crlf") != tome.pack(dos)  # a line feed alone is then a character
    with tome.open(tome.pack(unix)) as f:
        assert f.read("second") == "\x0cSecond\nline two\n"
        assert f.read("second", line_end="\r") == "\x0cSecond\rline two\r"
    assert tome.unpack(tome.pack(unix)) == dos


def test_open_takes_a_path_bytes_and_file_objects(tmp_path):
    data = tome.pack(open(os.path.join(DATA, "texts", "MANUAL.TXT"), "rb").read())
    (tmp_path / "M.HLZ").write_bytes(data)
    with open(tmp_path / "M.HLZ", "rb") as real_file:
        sources = [str(tmp_path / "M.HLZ"), tmp_path / "M.HLZ", data, bytearray(data), memoryview(data),
                   real_file, io.BytesIO(data)]
        listings = []
        for source in sources:
            with tome.open(source) as f:
                listings.append([(c.number, c.name, c.lines, f.read(c.number)) for c in f.chapters])
    assert all(listing == listings[0] for listing in listings)


def test_chapters_by_number_and_by_name():
    with tome.open(tome.pack(open(os.path.join(DATA, "texts", "MANUAL.TXT"), "rb").read())) as f:
        assert f[2].name == "TOMEPK"
        assert f["TOMEPK"].number == 2
        assert f["tomepk"].number == 2      # any case
        assert f["Intro"].name == "Introduction"  # a unique prefix
        with pytest.raises(tome.AmbiguousName) as ambiguous:
            f["tome"]
        assert "#2 TOMEPK" in str(ambiguous.value) and "#3 TOMEUN" in str(ambiguous.value)
        assert isinstance(ambiguous.value, tome.NotFound) and ambiguous.value.code == 9
        for missing in ["No such chapter", 9999, -1]:
            with pytest.raises(tome.NotFound):
                f[missing]
        matches = list(f.search("block size", ignore_case=True))
        assert matches and all("block size" in m.text.lower() for m in matches)
        first = matches[0]
        assert f.read(first.chapter.number).split("\n")[first.line - 1] == first.text
        assert [m.text for m in f.search(r"TOME(PK|UN)\b", regex=True)] == \
               [m.text for m in f.search("TOME") if "TOMEPK" in m.text or "TOMEUN" in m.text]
        f.check()


@pytest.mark.parametrize("call, error", [
    (lambda: tome.open("/nonexistent/M.HLZ"), tome.OpenFailed),
    (lambda: tome.open(b"not a help file at all"), tome.NotHelpFile),
    (lambda: tome.open(b""), tome.NotHelpFile),
    (lambda: tome.unpack(b"garbage"), tome.CorruptFile),
    (lambda: tome.pack(b"text\r\n", block_size=0), tome.InvalidArgument),
    (lambda: tome.pack(b"text\r\n", line_ends="mac"), tome.InvalidArgument),
    (lambda: tome.decode(b"x", "ebcdic"), tome.InvalidArgument),
])
def test_failures_raise_their_error(call, error):
    with pytest.raises(error) as raised:
        call()
    assert isinstance(raised.value, tome.Error) and raised.value.code > 0 and str(raised.value)


def test_codes_are_the_c_interfaces_fixed_numbers():
    """The numbers of <tome/tome_c.h> as the module has them, and the
    exception of each: the package's table is made from the header's values,
    and these never change."""
    assert tome._tome.codes == {
        "OK": 0, "OPEN_FAILED": 1, "READ_FAILED": 2, "WRITE_FAILED": 3, "TOO_LARGE": 4, "NOT_HELP_FILE": 5,
        "CORRUPT": 6, "TRUNCATED": 7, "NOT_FOUND": 8, "AMBIGUOUS": 9, "BUFFER_TOO_SMALL": 10, "STOPPED": 11,
        "OUT_OF_MEMORY": 12, "INVALID_ARGUMENT": 13, "INTERNAL": 14}
    expected = {1: tome.OpenFailed, 2: tome.ReadFailed, 3: tome.WriteFailed, 4: tome.TooLarge,
                5: tome.NotHelpFile, 6: tome.CorruptFile, 7: tome.Truncated, 8: tome.NotFound,
                9: tome.AmbiguousName, 10: tome.Error, 11: tome.Error, 12: tome.OutOfMemory,
                13: tome.InvalidArgument, 14: tome.Error}
    for code, error in expected.items():
        assert tome._error_type(code) is error
        assert error(code, "m").name == tome._tome.error_name(code) != "unknown code"


def test_a_failed_open_names_the_file_as_given(tmp_path):
    missing = str(tmp_path / "MISSING.HLZ")
    with pytest.raises(tome.OpenFailed) as raised:
        tome.open(missing)
    assert str(raised.value) == "Cannot open " + missing + ": No such file or directory"
    assert raised.value.code == 1 and raised.value.name == "open failed"


def test_a_closed_file_and_a_bad_line_end_are_refused():
    f = tome.open(tome.pack(b"a\r\n"))
    with pytest.raises(tome.InvalidArgument):
        f.read(0, line_end="\n\r")
    f.close()
    with pytest.raises(tome.InvalidArgument):
        f.chapters


def test_code_page_437_and_latin1_against_pythons_own_codecs():
    every_byte = bytes(range(256))
    assert tome.decode(every_byte, "cp437")[128:] == every_byte[128:].decode("cp437")
    assert tome.decode(every_byte, "latin1") == every_byte.decode("latin-1")
    assert tome.decode(every_byte, "auto") == tome.decode(every_byte, "cp437")  # not valid UTF-8
    assert tome.decode("Grüße ─┼─".encode(), "auto") == "Grüße ─┼─"
    assert tome.encode(every_byte[128:].decode("cp437"), "cp437") == every_byte[128:]
    assert tome.encode("Grüße ─", "latin1") == b"Gr\xfc\xdfe ?"
    assert tome.decode(b"a\xffb", "utf-8") == "a\ufffdb"


def test_many_threads_read_one_file_through_their_own_handles(tmp_path):
    packed = packed_by_tomepk(os.path.join(DATA, "texts", "chapters_2500.txt"), tmp_path)
    with tome.open(str(packed)) as f:
        expected = [f.read(c.number, encoding=None) for c in f.chapters]
    results, failures = {}, []

    def read_all(worker):
        try:
            with tome.open(str(packed)) as own:
                results[worker] = [own.read(c.number, encoding=None) for c in own.chapters]
                own.check()
        except Exception as error:  # reported below, on the test's thread
            failures.append(error)

    threads = [threading.Thread(target=read_all, args=(n,)) for n in range(8)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(timeout=600)
    assert not failures
    assert len(results) == 8 and all(result == expected for result in results.values())


@pytest.mark.parametrize("name", sorted(os.listdir(os.path.join(DATA, "damaged"))))
def test_damaged_files_raise_an_error_and_never_crash(name):
    data = open(os.path.join(DATA, "damaged", name), "rb").read()
    try:
        with tome.open(data) as f:
            for chapter in f.chapters:
                f.read(chapter.number, encoding=None)
            f.check()
    except tome.Error as error:
        assert error.code in (5, 6, 7) and str(error)
        if name.startswith("cut_") or name in ("inverted_block.HLZ", "length_word_0.HLZ"):
            assert isinstance(error, (tome.CorruptFile, tome.NotHelpFile))
        return
    # Only files that TOMEUN expands too are read to the end.
    assert name in ("base.HLZ", "trailing_bytes.HLZ", "zero_table.HLZ", "block_count_0.HLZ")


def test_version_is_the_librarys():
    assert tome.__version__ == os.environ["TOME_PROJECT_VERSION"]
    major, minor, patch = (int(part) for part in tome.__version__.split("."))
    assert tome.version_number == major * 10000 + minor * 100 + patch


def test_the_example_program_prints_a_chapter(tmp_path):
    packed = packed_by_tomepk(os.path.join(DATA, "texts", "MANUAL.TXT"), tmp_path)
    example = os.path.join(os.environ["TOME_SOURCE_DIR"], "examples", "print_chapter.py")
    for name in ["tomeun", "#3"]:
        run = subprocess.run([sys.executable, example, str(packed), name], capture_output=True, check=True)
        shown = subprocess.run([TOME, "show", "--no-pager", str(packed), name], capture_output=True, check=True)
        assert run.stdout == shown.stdout  # ASCII text: UTF-8 is the stored bytes
    missing = subprocess.run([sys.executable, example, str(packed), "nowhere"], capture_output=True)
    assert missing.returncode == 1 and b"No chapter named 'nowhere'" in missing.stderr


def test_the_lock_is_released_while_the_library_waits(tmp_path):
    """A reader thread opens a FIFO and waits inside the library until a
    writer comes; only this thread writes, and it needs the interpreter's
    lock to do so. Were the lock kept during the call, nothing could write:
    a watchdog then opens the FIFO after a minute, so that the test fails
    instead of hanging."""
    fifo = str(tmp_path / "STALLED.HLZ")
    os.mkfifo(fifo)
    data = tome.pack(open(os.path.join(DATA, "texts", "MANUAL.TXT"), "rb").read())
    outcome = {}

    def read():
        try:
            with tome.open(fifo) as f:
                outcome["chapters"] = len(f.chapters)
        except tome.Error as error:
            outcome["error"] = error

    # Started first: with the lock kept, this thread could start nothing more.
    watchdog = subprocess.Popen(["sh", "-c", 'sleep 60; exec 3>"$0"', fifo])
    reader = threading.Thread(target=read)
    reader.start()
    try:
        writer = None
        for _ in range(6000):  # until the reader has the FIFO open; a bound only against a hang
            try:
                writer = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
                break
            except OSError:
                time.sleep(0.01)
        assert writer is not None, "the reader never opened the FIFO"
        os.set_blocking(writer, True)
        os.write(writer, data)
        os.close(writer)
    finally:
        watchdog.kill()
        watchdog.wait()
    reader.join(timeout=60)
    assert outcome.get("chapters") == 8, outcome
