# The product's name and version come from project() and nowhere else: the
# code reads them from the generated ProductInfo.h, and the installed files
# (man pages, AppStream metainfo, package) are configured from the same
# variables.

configure_file (${CMAKE_CURRENT_LIST_DIR}/ProductInfo.h.in
                ${CMAKE_BINARY_DIR}/generated/ProductInfo.h @ONLY)

add_library (lintwick_product_info INTERFACE)
target_include_directories (lintwick_product_info INTERFACE ${CMAKE_BINARY_DIR}/generated)
