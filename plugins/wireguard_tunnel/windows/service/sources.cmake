# The tunnel service's sources apart from its network setup: for the program that ships
# (CMakeLists.txt here, with IP Helper) and for the tests' build that records its network setup
# instead (tests/host/win32).
set(TOLVANE_TUNNEL_SERVICE_SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/service_main.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tunnel_service.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tunnel_service.h
    ${CMAKE_CURRENT_LIST_DIR}/status_pipe.cpp
    ${CMAKE_CURRENT_LIST_DIR}/status_pipe.h
    ${CMAKE_CURRENT_LIST_DIR}/wireguard_driver.cpp
    ${CMAKE_CURRENT_LIST_DIR}/wireguard_driver.h
    ${CMAKE_CURRENT_LIST_DIR}/driver_api.h
    ${CMAKE_CURRENT_LIST_DIR}/network_setup.h
    ${CMAKE_CURRENT_LIST_DIR}/../driver_config.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../network_plan.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../tunnel_protocol.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../../common/wg_quick.cpp)
set(TOLVANE_TUNNEL_SERVICE_INCLUDES
    ${CMAKE_CURRENT_LIST_DIR} ${CMAKE_CURRENT_LIST_DIR}/.. ${CMAKE_CURRENT_LIST_DIR}/../../common)
set(TOLVANE_TUNNEL_SERVICE_LIBS advapi32 ws2_32 iphlpapi ole32)
