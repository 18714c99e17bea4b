# Cross toolchain for the LPC810 (Cortex-M0+, ARMv6-M Thumb), Debian's arm-none-eabi GCC.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR arm)
set(CMAKE_C_COMPILER arm-none-eabi-gcc)
set(CMAKE_CXX_COMPILER arm-none-eabi-g++)
set(CMAKE_ASM_COMPILER arm-none-eabi-gcc)
set(CMAKE_OBJCOPY arm-none-eabi-objcopy CACHE FILEPATH "")
set(CMAKE_SIZE arm-none-eabi-size CACHE FILEPATH "")
# The archiver and indexer with GCC's LTO plugin: the chip layer's archives hold LTO objects.
set(CMAKE_AR arm-none-eabi-gcc-ar CACHE FILEPATH "" FORCE)
set(CMAKE_RANLIB arm-none-eabi-gcc-ranlib CACHE FILEPATH "" FORCE)
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# The same CPU flags for compiling and linking, or libgcc's ARM-mode routines are linked.
set(LPC_CPU_FLAGS "-mcpu=cortex-m0plus -mthumb")
set(CMAKE_C_FLAGS_INIT "${LPC_CPU_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${LPC_CPU_FLAGS}")
set(CMAKE_ASM_FLAGS_INIT "${LPC_CPU_FLAGS}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${LPC_CPU_FLAGS}")

set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
