# Writes the page's service worker: its cache is named by the release and a digest of the site's
# files, so every build that changes a file is a new cache. Run as cmake -P with SITE, TEMPLATE,
# VERSION and FILES (the site's files, ;-separated, as the page asks for them).
set(digest "")
foreach(file ${FILES})
  file(SHA256 ${SITE}/${file} one)
  string(APPEND digest "${file}:${one};")
endforeach()
string(SHA256 digest "${digest}")
string(SUBSTRING ${digest} 0 12 digest)
set(MARBLOON_WEB_VERSION "${VERSION}-${digest}")
set(quoted "'./'")
foreach(file ${FILES})
  string(APPEND quoted ", '${file}'")
endforeach()
set(MARBLOON_WEB_FILES "${quoted}")
configure_file(${TEMPLATE} ${SITE}/sw.js @ONLY)
