# The files Debian policy wants with every package, made from the sources at
# build time: /usr/share/doc/velmora/copyright in the machine-readable form,
# built from LICENSE; changelog.gz, the Debian changelog (a native package's
# name for it); and the manual pages. Everything compressed goes through
# gzip -9n: the best compression, and no file name or time stamp inside, so
# the same sources give the same bytes.

set(VELMORA_MAINTAINER "Velmora developers <velmora@users.noreply.github.com>")
set(velmora_debian_dir ${CMAKE_CURRENT_BINARY_DIR}/debian)

# copyright: LICENSE's holder line becomes the Copyright field, its text the
# License paragraph (each line indented by one space, a blank line as " .").
file(READ ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE velmora_license)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]*)" velmora_holder_line "${velmora_license}")
set(velmora_holder "${CMAKE_MATCH_1}")
string(FIND "${velmora_license}" "${velmora_holder_line}" velmora_holder_at)
string(LENGTH "${velmora_holder_line}" velmora_holder_length)
math(EXPR velmora_text_at "${velmora_holder_at} + ${velmora_holder_length}")
string(SUBSTRING "${velmora_license}" ${velmora_text_at} -1 velmora_license_text)
string(STRIP "${velmora_license_text}" velmora_license_text)
string(REPLACE "\n\n" "\n.\n" velmora_license_text "${velmora_license_text}")
string(REPLACE "\n" "\n " velmora_license_text "${velmora_license_text}")
file(WRITE ${velmora_debian_dir}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: Velmora
Upstream-Contact: ${VELMORA_MAINTAINER}

Files: *
Copyright: ${velmora_holder}
License: Expat

License: Expat
 ${velmora_license_text}
")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/LICENSE)

configure_file(res/debian/changelog.in ${velmora_debian_dir}/changelog @ONLY)

# Each file compressed as SOURCE -> OUTPUT.gz, rebuilt when its source changes.
function(velmora_gzip source output)
  add_custom_command(OUTPUT ${output}
                     COMMAND sh -c "gzip -9n -c \"$0\" > \"$1\"" ${source} ${output}
                     DEPENDS ${source} VERBATIM)
endfunction()

velmora_gzip(${velmora_debian_dir}/changelog ${velmora_debian_dir}/changelog.gz)
set(velmora_compressed ${velmora_debian_dir}/changelog.gz)
set(velmora_man_pages)
foreach(page velmora.1 velmora-cli.1)
  velmora_gzip(${CMAKE_CURRENT_SOURCE_DIR}/docs/man/${page} ${velmora_debian_dir}/${page}.gz)
  list(APPEND velmora_compressed ${velmora_debian_dir}/${page}.gz)
  list(APPEND velmora_man_pages ${velmora_debian_dir}/${page}.gz)
endforeach()
add_custom_target(velmora_compressed_docs ALL DEPENDS ${velmora_compressed})

install(FILES ${velmora_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${velmora_debian_dir}/copyright ${velmora_debian_dir}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/velmora)
