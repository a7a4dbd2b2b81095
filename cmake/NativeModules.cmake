# Folders that are also built natively (x86_64): modules without host dependence and their
# native tests.
set(HELIART_NATIVE_DIRS
    src/softfloat
    tests/native
)
list(APPEND HELIART_NATIVE_DIRS src/irConstructor/Sx86)
