// The stylesheet and the script. The script only adds to a page that works
// without it: the keys of the viewer (/ n p t ?), the filters of the
// library and contents tables, chapter names suggested as the user types,
// and, in the export, the search over the prebuilt index. It builds every
// element with textContent and never puts text from a file into markup.
#include "cli/web/web_assets.h"

namespace tome::web {

// The header's extern declaration gives this const external linkage; without that include it would
// be local to this file and its users would not link. The raw string ends only at its own
// delimiter, so quotes and parentheses need no escapes. Several selectors pair with the script: q,
// keys, error, matches and mark. No rule sets display on the keys box, because that would override
// the hidden attribute the script toggles. The target rule highlights the line that a link ending
// in a fragment such as L7 points to, and pre-wrap keeps the spacing of matched lines.
const std::string_view StyleSheet =
    R"CSS(body{margin:0;font:16px/1.45 system-ui,sans-serif;color:#1d1d1d;background:#fdfdfb}
header{display:flex;flex-wrap:wrap;gap:.5em 1.5em;align-items:center;padding:.5em 1em;background:#eef1f4;border-bottom:1px solid #ccd}
header form{display:flex;flex-wrap:wrap;gap:.4em;align-items:center;font-size:.9em}
#q{width:16em;padding:.2em .4em}
main{padding:0 1em 1em;max-width:110ch}
a{color:#0645ad}
h1{font-size:1.35em;margin:.6em 0}
h2{font-size:1.1em}
table.list{border-collapse:collapse}
table.list td,table.list th{padding:.1em .8em;text-align:left;border-bottom:1px solid #e4e4e4}
td.n,th.n{text-align:right;font-variant-numeric:tabular-nums}
pre.text{font:15px/1.3 "DejaVu Sans Mono",monospace;background:#fff;border:1px solid #dde;padding:.6em;overflow-x:auto}
pre.text .line:target{background:#ffe58a}
a.ref{text-decoration:underline dotted}
mark{background:#ffe58a}
.error{color:#a00}
.note{color:#555}
nav.chapters{margin:.5em 0}
nav.chapters span{color:#999}
ol.matches code{white-space:pre-wrap}
#keys{position:fixed;right:1em;top:4em;background:#fff;border:1px solid #889;padding:0 1em;box-shadow:0 2px 8px #0003}
#keys dt{font-weight:bold;float:left;width:2em}
footer{padding:.5em 1em;color:#666;font-size:.85em;border-top:1px solid #e4e4e4}
)CSS";

// In the name search each request takes a number, and an answer is dropped unless its number is
// still the latest, so a slow reply for "ab" cannot overwrite the list for "abc". The offline
// search reuses one RegExp with the g flag, whose lastIndex survives a call: without the reset to
// 0, a match ending at 5 would make the next line's search begin there. An empty match advances
// lastIndex by hand, or the loop would not end. The non-capturing group applies whole-word to all
// of a|b. The limit of 200 counts lines, not chapter names.
const std::string_view PageScript = R"JS('use strict';
(function () {
  function link(rel) {
    var element = document.querySelector('link[rel="' + rel + '"]');
    return element ? element.href : null;
  }
  function go(url) { if (url) window.location.href = url; }
  function typing(target) {
    var name = target && target.tagName;
    return name === 'INPUT' || name === 'TEXTAREA' || name === 'SELECT' || (target && target.isContentEditable);
  }
  document.addEventListener('keydown', function (event) {
    if (event.ctrlKey || event.metaKey || event.altKey) return;
    if (typing(event.target)) {
      if (event.key === 'Escape') event.target.blur();
      return;
    }
    var keys = document.getElementById('keys');
    if (event.key === '/') {
      var box = document.getElementById('q');
      if (box) { event.preventDefault(); box.focus(); box.select(); }
    } else if (event.key === 'n') {
      go(link('next'));
    } else if (event.key === 'p') {
      go(link('prev'));
    } else if (event.key === 't') {
      go(link('contents'));
    } else if (event.key === '?') {
      if (keys) keys.hidden = !keys.hidden;
    } else if (event.key === 'Escape') {
      if (keys) keys.hidden = true;
    }
  });

  // Filters over a table: '_' and blank alike, any case; a number matches
  // the chapter number.
  function folded(text) { return text.toLowerCase().replace(/_/g, ' '); }
  document.querySelectorAll('input[data-filter]').forEach(function (input) {
    var table = document.getElementById(input.getAttribute('data-filter'));
    if (!table) return;
    input.parentNode.parentNode.hidden = false;
    input.addEventListener('input', function () {
      var wanted = folded(input.value.trim());
      table.querySelectorAll('tbody tr').forEach(function (row) {
        var cells = row.querySelectorAll('td');
        var number = cells.length > 1 ? cells[0].textContent.trim() : '';
        var name = folded(row.querySelector('td.name') ? row.querySelector('td.name').textContent : '');
        row.hidden = wanted !== '' && name.indexOf(wanted) < 0 && number !== wanted;
      });
    });
  });

  // Chapter names as the user types, from the server's name search.
  var box = document.getElementById('q');
  var list = document.getElementById('names');
  if (box && list && box.getAttribute('data-names') && window.fetch) {
    var base = box.getAttribute('data-base');
    var found = {};
    var asked = 0;
    box.addEventListener('input', function (event) {
      var text = box.value;
      // A name picked from the list opens its chapter; one typed out in
      // full is still a search.
      var picked = !event.inputType || event.inputType === 'insertReplacementText';
      if (picked && found[text] !== undefined) { go(base + found[text]); return; }
      if (text.length < 2) return;
      var ticket = ++asked;
      fetch(box.getAttribute('data-names') + '?q=' + encodeURIComponent(text))
        .then(function (response) { return response.ok ? response.json() : null; })
        .then(function (document_) {
          if (!document_ || ticket !== asked) return;
          while (list.firstChild) list.removeChild(list.firstChild);
          found = {};
          (document_.chapters || []).slice(0, 50).forEach(function (hit) {
            var option = document.createElement('option');
            option.value = hit.chapter.name;
            found[hit.chapter.name] = hit.chapter.number;
            list.appendChild(option);
          });
        }).catch(function () {});
    });
  }

  // The export's search page: the prebuilt index, searched here.
  // The index script comes after this one in the page.
  function startOffline() {
    var results = document.getElementById('offline-results');
    if (results && window.tomeIndex) offlineSearch(results, window.tomeIndex);
  }
  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', startOffline);
  } else {
    startOffline();
  }

  function offlineSearch(results, index) {
    var form = document.querySelector('form.search');
    var params = new URLSearchParams(window.location.search);
    var q = document.getElementById('q');
    ['i', 'w', 'E'].forEach(function (name) {
      var box = form.querySelector('input[name="' + name + '"]');
      if (box && params.get(name) === '1') box.checked = true;
    });
    if (params.get('q') !== null) q.value = params.get('q');
    function option(name) { return form.querySelector('input[name="' + name + '"]').checked; }
    function matcher() {
      var text = q.value;
      if (text === '') return null;
      var source = option('E') ? text : text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
      if (option('w')) source = '(?<![A-Za-z0-9_])(?:' + source + ')(?![A-Za-z0-9_])';
      try { return new RegExp(source, option('i') ? 'gi' : 'g'); } catch (error) { return error; }
    }
    function item(href, label, line, pattern) {
      var entry = document.createElement('li');
      var anchor = document.createElement('a');
      anchor.href = href;
      anchor.textContent = label;
      entry.appendChild(anchor);
      if (line !== null) {
        entry.appendChild(document.createTextNode(' '));
        var code = document.createElement('code');
        var at = 0;
        pattern.lastIndex = 0;
        var match;
        while ((match = pattern.exec(line)) !== null) {
          if (match[0] === '') { pattern.lastIndex++; continue; }
          code.appendChild(document.createTextNode(line.slice(at, match.index)));
          var mark = document.createElement('mark');
          mark.textContent = match[0];
          code.appendChild(mark);
          at = match.index + match[0].length;
        }
        code.appendChild(document.createTextNode(line.slice(at)));
        entry.appendChild(code);
      }
      return entry;
    }
    function run() {
      while (results.firstChild) results.removeChild(results.firstChild);
      var pattern = matcher();
      if (pattern === null) return;
      if (pattern instanceof Error) {
        var problem = document.createElement('p');
        problem.className = 'error';
        problem.textContent = pattern.message;
        results.appendChild(problem);
        return;
      }
      var names = document.createElement('ul');
      var lines = document.createElement('ol');
      lines.className = 'matches';
      var shown = 0, limit = 200;
      index.files.forEach(function (file) {
        file.chapters.forEach(function (chapter) {
          var href = file.key + '/' + chapter[0] + '.html';
          pattern.lastIndex = 0;
          if (chapter[0] > 0 && pattern.test(chapter[1])) {
            names.appendChild(item(href, file.name + ' #' + chapter[0] + ' ' + chapter[1], null, pattern));
          }
          chapter[2].forEach(function (line, i) {
            pattern.lastIndex = 0;
            if (shown >= limit || !pattern.test(line)) return;
            shown++;
            lines.appendChild(item(href + '#L' + (i + 1), file.name + ' #' + chapter[0] + ' ' + chapter[1] + ':' + (i + 1),
                                   line, pattern));
          });
        });
      });
      var heading;
      if (names.firstChild) {
        heading = document.createElement('h2');
        heading.textContent = 'Chapters';
        results.appendChild(heading);
        results.appendChild(names);
      }
      heading = document.createElement('h2');
      heading.textContent = shown >= limit ? 'Lines (the first ' + limit + ')' : 'Lines';
      results.appendChild(heading);
      results.appendChild(lines);
    }
    q.addEventListener('input', run);
    form.querySelectorAll('input[type="checkbox"]').forEach(function (box) { box.addEventListener('change', run); });
    run();
  }
})();
)JS";

}  // namespace tome::web
