#!/usr/bin/python3
"""Takes the README's screenshot of a chapter page: the bundled sample
packed, served by `tome serve` on a free loopback port, its chapter TOMEPK
opened in headless chromium (Selenium, chromium-driver), saved as a PNG.

Usage: tools/screenshot-chapter.py BUILD_DIR [OUT.png]   (default doc/serve-chapter.png)"""

import os
import shutil
import subprocess
import sys
import tempfile

from selenium import webdriver
from selenium.webdriver.chrome.service import Service

for name in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"):
    os.environ.pop(name, None)
os.environ["no_proxy"] = "*"

source = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
tome = os.path.join(os.path.abspath(sys.argv[1]), "cli", "tome")
out = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else os.path.join(source, "doc", "serve-chapter.png"))

work = tempfile.mkdtemp(prefix="tome-shot-")
try:
    shutil.copy(os.path.join(source, "sample", "MANUAL.TXT"), work)
    subprocess.run([tome, "pack", "-q", os.path.join(work, "MANUAL.TXT")], check=True)
    server = subprocess.Popen([tome, "serve", "--port", "0", os.path.join(work, "MANUAL.HLZ")],
                              stdout=subprocess.PIPE, text=True)
    base = server.stdout.readline().split("http://", 1)[1].split()[0]
    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium")
    for flag in ["--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update", "--disable-sync",
                 "--no-proxy-server", "--hide-scrollbars", "--window-size=900,720",
                 "--user-data-dir=" + os.path.join(work, "profile")]:
        options.add_argument(flag)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    browser = webdriver.Chrome(service=Service(shutil.which("chromedriver")), options=options)
    try:
        browser.get("http://" + base + "f/MANUAL.HLZ/2")
        browser.save_screenshot(out)
    finally:
        browser.quit()
        server.terminate()
        server.wait()
    print(out)
finally:
    shutil.rmtree(work, ignore_errors=True)
