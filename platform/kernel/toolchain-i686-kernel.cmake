# Cross build of the driver images: 32-bit x86 native PE code from Debian's i686 mingw-w64 compiler.
# Only the compiler, assembler and binutils of the toolchain are used; the images are compiled
# against our own platform headers and linked against import libraries made from our own .def
# files, never against the toolchain's C runtime or system libraries.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(CAM_KERNEL_TRIPLET i686-w64-mingw32)
set(CMAKE_C_COMPILER ${CAM_KERNEL_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${CAM_KERNEL_TRIPLET}-g++)
set(CMAKE_RC_COMPILER ${CAM_KERNEL_TRIPLET}-windres)
set(CMAKE_AR ${CAM_KERNEL_TRIPLET}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${CAM_KERNEL_TRIPLET}-ranlib CACHE FILEPATH "")
set(CMAKE_OBJDUMP ${CAM_KERNEL_TRIPLET}-objdump CACHE FILEPATH "")
find_program(CAM_KERNEL_DLLTOOL ${CAM_KERNEL_TRIPLET}-dlltool REQUIRED)

# Nothing of the host may leak into the images.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The compiler checks link a test program, which a freestanding kernel image cannot be.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

set(CAM_KERNEL_IMAGE ON CACHE BOOL "Build the 32-bit x86 kernel-mode driver images" FORCE)
