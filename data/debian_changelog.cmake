# Writes the Debian-format changelog of the package from CHANGELOG.md: one entry per release
# heading ("## VERSION — YYYY-MM-DD"), pointing at the release's notes in NEWS.gz, since a native
# package's changelog.gz must be a Debian changelog (lintian reads it as one).
# cmake -DINPUT=CHANGELOG.md -DOUTPUT=changelog -DCONTACT="Name <mail>" -P debian_changelog.cmake
file(STRINGS ${INPUT} headings REGEX "^## " ENCODING UTF-8)
set(text "")
foreach(heading ${headings})
  if(NOT heading MATCHES "^## ([^ ]+) .* ([0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9])$")
    message(FATAL_ERROR "a release heading without version and date: ${heading}")
  endif()
  set(version ${CMAKE_MATCH_1})
  execute_process(COMMAND date -u -R -d "${CMAKE_MATCH_2} 00:00:00 UTC" OUTPUT_VARIABLE when
                  OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  string(APPEND text "tablinor (${version}) stable; urgency=medium\n\n"
         "  * Release ${version}; its notes are in /usr/share/doc/tablinor/NEWS.gz.\n\n"
         " -- ${CONTACT}  ${when}\n\n")
endforeach()
string(STRIP "${text}" text)
file(WRITE ${OUTPUT} "${text}\n")
