# Installs the build into PREFIX and checks what lands there: the program, its two menu icons
# and its desktop entry, which names the program installed there, which the desktop's own
# validator accepts and which starts that program when launched as a menu launches it. Run by
# CTest (desktop_install) with BUILD_DIR, PREFIX (not the configured prefix) and ICONS (the
# source icons).
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
  RESULT_VARIABLE installed OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT installed EQUAL 0)
  message(FATAL_ERROR "cmake --install failed (${installed}):\n${out}${err}")
endif()

file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${PREFIX}" "${PREFIX}/*")
list(SORT files)
set(expected
  bin/veltrim-media
  share/applications/com.veltrim.media.desktop
  share/icons/hicolor/128x128/apps/com.veltrim.media.png
  share/icons/hicolor/32x32/apps/com.veltrim.media.png)
if(NOT files STREQUAL expected)
  message(FATAL_ERROR "installed files:\n  ${files}\nexpected:\n  ${expected}")
endif()

execute_process(COMMAND test -x "${PREFIX}/bin/veltrim-media" RESULT_VARIABLE executable)
if(NOT executable EQUAL 0)
  message(FATAL_ERROR "bin/veltrim-media is not executable")
endif()
foreach(size 32 128)
  file(SHA256 "${ICONS}/${size}x${size}.png" source)
  file(SHA256 "${PREFIX}/share/icons/hicolor/${size}x${size}/apps/com.veltrim.media.png" placed)
  if(NOT source STREQUAL placed)
    message(FATAL_ERROR "the ${size}x${size} menu icon is not icons/${size}x${size}.png")
  endif()
endforeach()

set(entry_file "${PREFIX}/share/applications/com.veltrim.media.desktop")
file(READ "${entry_file}" entry)
string(CONCAT expected_entry
  "[Desktop Entry]\n"
  "Type=Application\n"
  "Name=栖禾掌柜\n"
  "Comment=栖禾掌柜新媒体账号运营工作台桌面壳\n"
  # Quoted, as the prefix holds a blank.
  "Exec=\"${PREFIX}/bin/veltrim-media\"\n"
  "Icon=com.veltrim.media\n"
  "Terminal=false\n"
  "Categories=Office;\n"
  "StartupNotify=true\n"
  "StartupWMClass=veltrim-media\n")
if(NOT entry STREQUAL expected_entry)
  message(FATAL_ERROR "desktop entry:\n${entry}\nexpected:\n${expected_entry}")
endif()

find_program(VALIDATE desktop-file-validate)
if(NOT VALIDATE)
  message(FATAL_ERROR "desktop-file-validate is missing (scripts/setup installs desktop-file-utils)")
endif()
execute_process(COMMAND "${VALIDATE}" "${entry_file}"
  RESULT_VARIABLE valid OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT valid EQUAL 0 OR NOT "${out}${err}" STREQUAL "")
  message(FATAL_ERROR "desktop-file-validate:\n${out}${err}")
endif()

# Launched as a menu launches it: gio reads the entry and starts its Exec line. Without any
# folder to keep its data in, the program stops at once with its start-up report, which is
# how this shows the installed program ran (and that it needs no window to say so).
find_program(GIO gio)
if(NOT GIO)
  message(FATAL_ERROR "gio is missing (scripts/setup installs libglib2.0-bin)")
endif()
execute_process(
  COMMAND "${CMAKE_COMMAND}" -E env --unset=LOCALAPPDATA --unset=XDG_DATA_HOME --unset=HOME
          "${GIO}" launch "${entry_file}"
  RESULT_VARIABLE launched OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(expected_report "无法确定用户数据目录: \"无法确定 LOCALAPPDATA 目录\"\n")
if(NOT launched EQUAL 0 OR NOT out STREQUAL "" OR NOT err STREQUAL expected_report)
  message(FATAL_ERROR "gio launch (${launched}):\n${out}${err}\nexpected the program's report:\n${expected_report}")
endif()
