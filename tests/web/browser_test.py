"""tome serve and tome html in a real browser: Debian's chromium, headless,
driven through chromedriver by Selenium. The library page and its filter,
a file's contents, a chapter, a reference followed, the keys, a search that
lands on the highlighted line, a code page 437 chapter's box drawing, the
hostile file (its payloads must not run: the global they would set stays
undefined), and the static export opened from file://. A screenshot of
each page goes into ARTIFACTS.

Usage: browser_test.py TOME WORK_DIR ARTIFACTS_DIR [CORPUS_DIR]
(with CORPUS_DIR, its texts are packed and their export is read as well)
Exits 77 (skipped) when chromium, chromedriver or Selenium is missing."""

import os
import shutil
import sys
import tempfile

from web_support import Server, check, fail, make_library, pack, wait_for

TOME, WORK, ARTIFACTS = sys.argv[1], sys.argv[2], sys.argv[3]
CORPUS = sys.argv[4] if len(sys.argv) > 4 else ""

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
except ImportError:
    print("skipped: python3-selenium is not installed")
    sys.exit(77)

CHROMIUM = shutil.which("chromium")
DRIVER = shutil.which("chromedriver")
if not CHROMIUM or not DRIVER:
    print("skipped: chromium or chromium-driver is not installed")
    sys.exit(77)


def start_browser(profile, script=True):
    options = webdriver.ChromeOptions()
    if not script:
        options.add_experimental_option("prefs", {"profile.managed_default_content_settings.javascript": 2})
    options.binary_location = CHROMIUM
    for flag in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--no-proxy-server", "--window-size=1100,900", "--user-data-dir=" + profile]:
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    return webdriver.Chrome(service=Service(DRIVER), options=options)


class Pages:
    def __init__(self, browser):
        self.browser = browser
        self.shots = 0

    def shot(self, name):
        self.shots += 1
        self.browser.save_screenshot(os.path.join(ARTIFACTS, "%02d-%s.png" % (self.shots, name)))

    def safe(self, where):
        """The payloads' global is undefined and no alert is open."""
        value = self.browser.execute_script("return typeof window.tomePwned;")
        check(value == "undefined", where + ": a payload ran (window.tomePwned is " + str(value) + ")")

    def open(self, url, name):
        self.browser.get(url)
        wait_for(lambda: self.browser.execute_script("return document.readyState") == "complete", url)
        self.safe(url)
        self.shot(name)

    def key(self, key):
        self.browser.find_element(By.TAG_NAME, "body").send_keys(key)

    def visible_rows(self, table):
        return [row.text for row in self.browser.find_elements(By.CSS_SELECTOR, "#%s tbody tr" % table)
                if row.is_displayed()]

    def url_is(self, ending, what):
        wait_for(lambda: self.browser.current_url.endswith(ending), what + " (at " + self.browser.current_url + ")")

    def target_highlighted(self):
        """The line the URL's fragment names is marked by its background."""
        fragment = self.browser.execute_script("return location.hash.slice(1);")
        check(fragment.startswith("L"), "no line in the URL: " + self.browser.current_url)
        color = self.browser.execute_script(
            "return getComputedStyle(document.getElementById(arguments[0])).backgroundColor;", fragment)
        check(color not in ("rgba(0, 0, 0, 0)", "transparent"), "the line is not highlighted: " + color)


def served_pages(pages, server, library):
    browser = pages.browser
    # The library page and its filter.
    pages.open(server.url("/"), "library")
    check(len(pages.visible_rows("files")) >= 5, "the library lists too little")
    filter_box = browser.find_element(By.CSS_SELECTOR, "input[data-filter=files]")
    check(filter_box.is_displayed(), "the filter is not shown")
    filter_box.send_keys("box")
    wait_for(lambda: [row.split()[0] for row in pages.visible_rows("files")] == ["BOXES.HLZ"], "the file filter")
    pages.shot("library-filtered")
    browser.find_element(By.LINK_TEXT, "BOXES.HLZ").click()
    pages.url_is("/f/BOXES.HLZ/", "the contents page")
    pages.safe("contents")
    # The cp437 chapter: box drawing as it was drawn.
    browser.find_element(By.LINK_TEXT, "Drawing").click()
    pages.url_is("/f/BOXES.HLZ/1", "the chapter page")
    text = browser.find_element(By.CSS_SELECTOR, "pre.text").text
    check("\u2554\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2550\u2557" in text and
          "\u2551  Boxes   \u2551" in text, "box drawing: " + text)
    pages.shot("cp437-chapter")

    # The sample: contents filter, a chapter, a reference, the keys.
    pages.open(server.url("/f/MANUAL.HLZ/"), "contents")
    box = browser.find_element(By.CSS_SELECTOR, "input[data-filter=chapters]")
    box.send_keys("tome")
    wait_for(lambda: len(pages.visible_rows("chapters")) == 2, "the chapter filter")
    pages.shot("contents-filtered")
    browser.find_element(By.LINK_TEXT, "TOMEPK").click()
    pages.url_is("/f/MANUAL.HLZ/2", "TOMEPK")
    pages.shot("chapter")
    browser.find_element(By.CSS_SELECTOR, "a.ref[href='/f/MANUAL.HLZ/4']").click()
    pages.url_is("/f/MANUAL.HLZ/4", "the reference to Block_size")
    check(browser.find_element(By.TAG_NAME, "h1").text == "#4 Block_size", "the reference led elsewhere")
    pages.key("n")
    pages.url_is("/f/MANUAL.HLZ/5", "n: the next chapter")
    pages.key("p")
    pages.url_is("/f/MANUAL.HLZ/4", "p: the previous chapter")
    pages.key("?")
    wait_for(lambda: browser.find_element(By.ID, "keys").is_displayed(), "?: the keys")
    pages.shot("keys")
    pages.key("?")
    pages.key("t")
    pages.url_is("/f/MANUAL.HLZ/", "t: the contents")
    pages.key("/")
    check(browser.switch_to.active_element.get_attribute("id") == "q", "/ does not focus the search")

    # A search that lands on its line, highlighted.
    browser.switch_to.active_element.send_keys("reads the block size", Keys.ENTER)
    wait_for(lambda: "/f/MANUAL.HLZ/search" in browser.current_url, "the search page")
    pages.safe("search")
    marks = browser.find_elements(By.CSS_SELECTOR, "ol.matches mark")
    check(marks and marks[0].text == "reads the block size", "the match is not marked")
    pages.shot("search")
    browser.find_element(By.CSS_SELECTOR, "ol.matches a").click()
    wait_for(lambda: "#L" in browser.current_url, "the landing line")
    pages.target_highlighted()
    pages.shot("search-landing")

    # The hostile file: names, texts and the file's own name.
    for path in ["/", "/f/HOSTILE.HLZ/", "/f/HOSTILE.HLZ/0", "/f/HOSTILE.HLZ/1", "/f/HOSTILE.HLZ/2",
                 "/f/HOSTILE.HLZ/3", "/search?q=onerror", "/f/HOSTILE.HLZ/search?q=tomePwned&i=1",
                 "/f/_img_src_x_onerror_tomePwned_6_.HLZ/1"]:
        pages.open(server.url(path), "hostile")
        # Hover and click what a payload might have made into an element.
        for element in browser.find_elements(By.CSS_SELECTOR, "img, svg, b[onclick]"):
            fail(path + ": markup from the file became an element: " + element.tag_name)
    page_text = browser.find_element(By.CSS_SELECTOR, "pre.text").text
    check("<script>window.tomePwned = 1</script>" in page_text, "the payload is not shown as text")
    # The name search as the user types (the datalist fills from /api/).
    pages.open(server.url("/f/MANUAL.HLZ/1"), "names-as-you-type")
    browser.find_element(By.ID, "q").send_keys("tomep")
    wait_for(lambda: browser.execute_script(
        "return Array.from(document.querySelectorAll('#names option')).map(o => o.value).join();") == "TOMEPK",
        "the names suggested")
    # Picking a suggestion (the browser's replacement of the box's text) opens its chapter.
    browser.execute_script("var box = document.getElementById('q'); box.value = 'TOMEPK';"
                           "box.dispatchEvent(new InputEvent('input', {inputType: 'insertReplacementText'}));")
    pages.url_is("/f/MANUAL.HLZ/2", "the suggested name picked")
    # Path escapes answered 404 in the browser too.
    for path in ["/f/..%2F..%2Fetc%2Fpasswd/", "/f/MANUAL.HLZ/../../../etc/passwd", "/static/%2e%2e/%2e%2e/x"]:
        pages.open(server.url(path), "escape")
        check("root:" not in browser.page_source, path + ": a file outside was shown")


def exported_pages(pages, export):
    browser = pages.browser
    top = "file://" + os.path.abspath(export)
    pages.open(top + "/index.html", "export-library")
    browser.find_element(By.LINK_TEXT, "MANUAL.HLZ").click()
    pages.url_is("/MANUAL.HLZ/index.html", "the exported contents")
    browser.find_element(By.LINK_TEXT, "TOMEPK").click()
    pages.url_is("/MANUAL.HLZ/2.html", "the exported chapter")
    pages.shot("export-chapter")
    browser.find_element(By.CSS_SELECTOR, "a.ref[href$='/4.html']").click()
    pages.url_is("/MANUAL.HLZ/4.html", "the exported reference")
    pages.key("n")
    pages.url_is("/MANUAL.HLZ/5.html", "n in the export")
    pages.key("t")
    pages.url_is("/MANUAL.HLZ/index.html", "t in the export")
    pages.key("/")
    browser.switch_to.active_element.send_keys("reads the block size", Keys.ENTER)
    wait_for(lambda: "search.html" in browser.current_url, "the exported search page")
    wait_for(lambda: browser.find_elements(By.CSS_SELECTOR, "#offline-results ol.matches mark"),
             "the offline search results")
    check(browser.find_element(By.CSS_SELECTOR, "#offline-results mark").text == "reads the block size", "offline mark")
    pages.shot("export-search")
    browser.find_element(By.CSS_SELECTOR, "#offline-results ol.matches a").click()
    wait_for(lambda: "#L" in browser.current_url, "the exported landing line")
    pages.target_highlighted()
    pages.shot("export-landing")
    # The box drawing and the hostile pages of the export.
    pages.open(top + "/BOXES.HLZ/1.html", "export-cp437")
    check("\u2551  Boxes   \u2551" in browser.find_element(By.CSS_SELECTOR, "pre.text").text, "export box drawing")
    for path in ["/index.html", "/HOSTILE.HLZ/index.html", "/HOSTILE.HLZ/1.html", "/HOSTILE.HLZ/2.html",
                 "/search.html?q=tomePwned"]:
        pages.open(top + path, "export-hostile")
    wait_for(lambda: browser.find_elements(By.CSS_SELECTOR, "#offline-results ol.matches li"),
             "the offline search of the hostile file")
    pages.safe("the offline search")


def exported_corpus(pages):
    """The real help texts, exported and read from file://: a chapter, a
    reference in it, and the offline search over all three files."""
    browser = pages.browser
    folder = os.path.join(WORK, "corpus")
    os.makedirs(folder, exist_ok=True)
    packed = []
    for name in sorted(os.listdir(CORPUS)):
        if name.endswith(".txt"):
            with open(os.path.join(CORPUS, name), "rb") as text:
                packed.append(pack(TOME, folder, name[:-4].upper(), text.read()))
    export = os.path.join(WORK, "corpus-export")
    shutil.rmtree(export, ignore_errors=True)
    if os.system("'%s' html %s -o '%s'" % (TOME, " ".join("'%s'" % p for p in packed), export)) != 0:
        fail("tome html of the corpus failed")
    top = "file://" + os.path.abspath(export)
    pages.open(top + "/index.html", "corpus-library")
    browser.find_element(By.LINK_TEXT, "SED.HLZ").click()
    pages.url_is("/SED.HLZ/index.html", "the corpus contents")
    links = browser.find_elements(By.CSS_SELECTOR, "#chapters a")
    check(len(links) > 50, "the sed manual has too few chapters")
    # The first chapter page that holds a reference; follow it.
    for link in [element.get_attribute("href") for element in links]:
        browser.get(link)
        references = browser.find_elements(By.CSS_SELECTOR, "pre.text a.ref")
        if references:
            break
    check(references, "no chapter of the sed manual has a reference")
    pages.shot("corpus-chapter")
    target = references[0].get_attribute("href")
    name = references[0].text
    references[0].click()
    pages.url_is(target.split("/")[-1], "the reference " + name)
    # Names are stored cut to 20 characters: the reference may go on.
    heading = browser.find_element(By.TAG_NAME, "h1").text.split(" ", 1)[1]
    check(name.replace("_", " ").startswith(heading.replace("_", " ")),
          "the reference " + name + " led to " + heading)
    pages.key("/")
    browser.switch_to.active_element.send_keys("regular expression", Keys.ENTER)
    wait_for(lambda: browser.find_elements(By.CSS_SELECTOR, "#offline-results ol.matches mark"),
             "the offline search of the corpus")
    files = {item.text.split()[0] for item in browser.find_elements(By.CSS_SELECTOR, "#offline-results ol a")}
    check(len(files) >= 2, "the offline search found one file only: " + str(files))
    pages.shot("corpus-search")
    browser.find_element(By.CSS_SELECTOR, "#offline-results ol.matches a").click()
    wait_for(lambda: "#L" in browser.current_url, "the corpus landing line")
    pages.target_highlighted()


def without_script(pages, server):
    """With JavaScript off the pages still read: links, the search form,
    the landing line; the filters, which need the script, stay hidden."""
    browser = pages.browser
    pages.open(server.url("/"), "noscript-library")
    check(not browser.find_element(By.CSS_SELECTOR, "p.filter").is_displayed(), "a filter without its script")
    browser.find_element(By.LINK_TEXT, "MANUAL.HLZ").click()
    pages.url_is("/f/MANUAL.HLZ/", "the contents without script")
    browser.find_element(By.LINK_TEXT, "TOMEPK").click()
    pages.url_is("/f/MANUAL.HLZ/2", "a chapter without script")
    check("TOMEPK inputfilename" in browser.find_element(By.CSS_SELECTOR, "pre.text").text, "the text")
    browser.find_element(By.CSS_SELECTOR, "a.ref").click()
    pages.url_is("/f/MANUAL.HLZ/4", "a reference without script")
    box = browser.find_element(By.ID, "q")
    box.send_keys("reads the block size", Keys.ENTER)
    wait_for(lambda: "/search?" in browser.current_url, "the search form without script")
    browser.find_element(By.CSS_SELECTOR, "ol.matches a").click()
    wait_for(lambda: "#L" in browser.current_url, "the landing line without script")
    pages.target_highlighted()
    pages.shot("noscript-landing")


def main():
    os.makedirs(ARTIFACTS, exist_ok=True)
    library = make_library(TOME, WORK)
    export = os.path.join(WORK, "export")
    if os.system("'%s' html '%s' '%s' '%s' -o '%s'" % (TOME, library["manual"], library["boxes"],
                                                          library["hostile"], export)) != 0:
        fail("tome html failed")
    profile = tempfile.mkdtemp(prefix="chromium-", dir=WORK)
    server = Server(TOME, [library["folder"]])
    browser = start_browser(profile)
    failed = False
    try:
        pages = Pages(browser)
        parts = [lambda: served_pages(pages, server, library), lambda: exported_pages(pages, export)]
        if CORPUS and os.path.isdir(CORPUS):
            parts.append(lambda: exported_corpus(pages))
        else:
            print("note: no corpus folder; its export is not read")
        for part in parts:
            try:
                part()
            except SystemExit:
                failed = True
        browser.quit()
        # A second browser with JavaScript turned off.
        browser = start_browser(tempfile.mkdtemp(prefix="chromium-", dir=WORK), script=False)
        pages.browser = browser
        try:
            without_script(pages, server)
        except SystemExit:
            failed = True
    finally:
        browser.quit()
        server.stop()
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
