target_link_libraries(${target} PRIVATE dva_uniswap_v3)
