# Writes the menu entry while installing, so that its Exec line names the program
# where this installation puts it: the prefix is the one given to
# `cmake --install --prefix DIR`, not the one the build was configured with.
# Included by the install step with ENTRY_TEMPLATE (the .desktop.in), ENTRY_OUTPUT
# (where the entry is written before it is installed) and BINDIR (the install rules'
# program folder, relative to the prefix unless absolute).

# `path` as one argument of an Exec line: a literal % doubled (it would start a field
# code), the whole argument in double quotes with " ` $ \ escaped when it holds a
# character the format reserves, and the key file's own escapes for a string value
# on top of that.
function(veltrim_exec_argument out path)
  string(REPLACE "%" "%%" argument "${path}")
  if(argument MATCHES "[ \t\n\r\"'\\\\<>~|&;$*?#()`]")
    string(REGEX REPLACE "([\"`$\\\\])" "\\\\\\1" argument "${argument}")
    set(argument "\"${argument}\"")
  endif()
  string(REPLACE "\\" "\\\\" argument "${argument}")
  string(REPLACE "\t" "\\t" argument "${argument}")
  string(REPLACE "\n" "\\n" argument "${argument}")
  string(REPLACE "\r" "\\r" argument "${argument}")
  set(${out} "${argument}" PARENT_SCOPE)
endfunction()

if(IS_ABSOLUTE "${BINDIR}")
  set(program "${BINDIR}/veltrim-media")
else()
  set(program "${CMAKE_INSTALL_PREFIX}/${BINDIR}/veltrim-media")
endif()
veltrim_exec_argument(VELTRIM_EXEC "${program}")
configure_file("${ENTRY_TEMPLATE}" "${ENTRY_OUTPUT}" @ONLY)
