# The store cases, and the cases only PostgreSQL has, each against a throw-away
# PostgreSQL 15 cluster that with-postgres.sh starts before the test and removes after it.
foreach(name store postgres)
    add_test(NAME server_${name}_on_postgres
        COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/with-postgres.sh $<TARGET_FILE:tst_server_${name}>)
    set_tests_properties(server_${name}_on_postgres PROPERTIES
        LABELS server
        TIMEOUT 180
        SKIP_RETURN_CODE 77
        ENVIRONMENT "TOCKWELL_STATS_BINARY=$<TARGET_FILE:tockwell-stats>")
endforeach()
