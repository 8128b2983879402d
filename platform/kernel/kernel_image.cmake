# How the driver sources become 32-bit x86 kernel-mode images (the `kernel` preset). Included by the
# top-level CMakeLists.txt when the kernel toolchain file is in use.

# Freestanding code for the kernel: no exceptions, unwind tables, stack probes or stack protector
# (each needs a runtime the kernel does not give a driver); one section per function and datum so
# that the link keeps only what DriverEntry reaches; and no assumption that the kernel hands over a
# 16-byte aligned stack (it guarantees 4), so functions that keep vector values on the stack
# realign it themselves. A thread's kernel stack is 12 KB for everything on it, so no one function
# may take a quarter of it (the largest frame today is about 1.7 KB).
set(KERNEL_COMPILE_OPTIONS
    -fno-exceptions -fno-rtti -fno-threadsafe-statics -fno-asynchronous-unwind-tables
    -fno-unwind-tables -mno-stack-arg-probe -fno-stack-protector -fno-stack-check
    -ffunction-sections -fdata-sections -fno-common -mincoming-stack-boundary=2
    -Wframe-larger-than=3072)

# The 32-bit kernel does not keep a driver's floating-point and vector registers: only code that
# runs inside a saved floating-point state may touch them. Files that hold SIMD routines (those that
# include a compiler intrinsics header) are compiled for SSE2; every other file uses the general
# registers only, so the compiler cannot put x87, MMX or SSE instructions anywhere else. The
# kernel image check verifies the result in the linked image.
function(set_kernel_instruction_sets)
  foreach(source ${ARGN})
    file(STRINGS ${source} intrinsics REGEX "^#include <[a-z]*intrin\\.h>")
    if(intrinsics)
      set_property(SOURCE ${source} APPEND PROPERTY COMPILE_OPTIONS -msse2 -fno-tree-vectorize)
      set_property(GLOBAL APPEND PROPERTY KERNEL_SIMD_SOURCES ${source})
    else()
      set_property(SOURCE ${source} APPEND PROPERTY COMPILE_OPTIONS -mgeneral-regs-only)
    endif()
  endforeach()
endfunction()

# A native, relocatable driver image: subsystem native, entry DriverEntry, the WDM flag, base
# relocations kept, no C runtime or default libraries, imports only through our import libraries,
# never auto-imported data. A link map beside the image names the object of every function, for
# the kernel image check.
set(KERNEL_LINK_OPTIONS
    -nostdlib -nostartfiles -nodefaultlibs -s
    -Wl,--subsystem,native -Wl,--entry,_DriverEntry@8 -Wl,--wdmdriver
    -Wl,--image-base,0x10000 -Wl,--dynamicbase -Wl,--nxcompat -Wl,--enable-reloc-section
    -Wl,--disable-auto-import -Wl,--disable-runtime-pseudo-reloc -Wl,--exclude-all-symbols
    -Wl,--gc-sections -Wl,--no-insert-timestamp -Wl,--file-alignment,0x200
    -Wl,--section-alignment,0x1000)

# An import library from a .def file. -k: the import is by the bare name the module exports, while
# callers link against name@N.
function(add_kernel_import_library def library)
  add_custom_command(OUTPUT ${library}
                     COMMAND ${CAM_KERNEL_DLLTOOL} -k -d ${def} -l ${library}
                     DEPENDS ${def}
                     COMMENT "import library from ${def}")
endfunction()

# Links an executable target as a kernel image NAME.sys in FOLDER, with its link map beside it.
function(link_kernel_image target name folder)
  target_link_options(${target} PRIVATE ${KERNEL_LINK_OPTIONS} -Wl,-Map,${folder}/${name}.map)
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${name} SUFFIX ".sys"
                        RUNTIME_OUTPUT_DIRECTORY ${folder})
endfunction()

function(add_kernel_image variant)
  set(image ${variant}_sys)
  file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/kernel_image.cpp
       CONTENT "// The objects come from the variant library.\n")
  add_executable(${image} ${CMAKE_CURRENT_BINARY_DIR}/kernel_image.cpp)
  target_link_libraries(${image} PRIVATE ${variant} kernel_runtime ${KERNEL_IMPORT_LIBRARIES})
  add_dependencies(${image} kernel_import_libraries)
  link_kernel_image(${image} ${variant} ${CMAKE_BINARY_DIR})
endfunction()
