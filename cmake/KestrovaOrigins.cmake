# How the build-settings guard reads origins and hosts. The origin-rule test
# (desktop/tests/origin_rule_test.cc) holds these verdicts against the
# program's own URL parser through cmake/origin-verdicts.cmake.

# The host of an origin "scheme://[userinfo@]host[:port][/...]", lower case,
# without brackets around an IPv6 address; empty when there is none.
function(kestrova_origin_host origin out)
  set(host "")
  if(origin MATCHES "^[A-Za-z][A-Za-z0-9+.-]*://([^/?#]*)")
    string(REGEX REPLACE "^.*@" "" authority "${CMAKE_MATCH_1}")
    if(authority MATCHES "^\\[([^]]*)\\]")
      set(host "${CMAKE_MATCH_1}")
    else()
      string(REGEX REPLACE ":.*$" "" host "${authority}")
    endif()
  endif()
  string(TOLOWER "${host}" host)
  set(${out} "${host}" PARENT_SCOPE)
endfunction()

# True for 127.0.0.0/8, ::1, localhost and names under .test (hosts that can
# never be a real deployment). Takes a host as kestrova_origin_host gives it.
function(kestrova_is_dev_host host out)
  set(dev FALSE)
  if(host STREQUAL "localhost" OR host STREQUAL "::1" OR host MATCHES "^[a-z0-9]([a-z0-9.-]*[a-z0-9])?\\.test$")
    set(dev TRUE)
  elseif(host MATCHES "^127\\.([0-9]+)\\.([0-9]+)\\.([0-9]+)$")
    set(dev TRUE)
    foreach(octet ${CMAKE_MATCH_1} ${CMAKE_MATCH_2} ${CMAKE_MATCH_3})
      if(octet GREATER 255 OR octet MATCHES "^0[0-9]")
        set(dev FALSE)
      endif()
    endforeach()
  endif()
  set(${out} ${dev} PARENT_SCOPE)
endfunction()

# True for exactly "https://" + host (+ ":" port) as the program's URL parser
# writes an origin: the program compares origins in that form, so anything
# else would never match a page. The host is a lower-case domain name whose
# last label is not a number (which would make it an IPv4 address), a dotted
# IPv4 address without leading zeros, or [::1]; the port is 1-65535 without
# leading zeros and not 443 (the default, which the parser drops).
function(kestrova_is_plain_https_origin origin out)
  set(label "[a-z0-9]([a-z0-9-]*[a-z0-9])?")
  set(octet "(0|[1-9][0-9]?[0-9]?)")
  set(plain FALSE)
  if(origin MATCHES "^https://([^:/]+|\\[::1\\])(:([1-9][0-9]*))?$")
    set(host "${CMAKE_MATCH_1}")
    set(port "${CMAKE_MATCH_3}")
    if(host STREQUAL "[::1]")
      set(plain TRUE)
    elseif(host MATCHES "^${octet}\\.${octet}\\.${octet}\\.${octet}$")
      set(plain TRUE)
      foreach(part ${CMAKE_MATCH_1} ${CMAKE_MATCH_2} ${CMAKE_MATCH_3} ${CMAKE_MATCH_4})
        if(part GREATER 255)
          set(plain FALSE)
        endif()
      endforeach()
    elseif(host MATCHES "^(${label}\\.)*${label}\\.?$")
      string(REGEX REPLACE "\\.$" "" name "${host}")
      string(REGEX REPLACE "^.*\\." "" last "${name}")
      if(NOT last MATCHES "^([0-9]+|0x[0-9a-f]*)$")
        set(plain TRUE)
      endif()
    endif()
    if(port AND (port GREATER 65535 OR port EQUAL 443))
      set(plain FALSE)
    endif()
  endif()
  set(${out} ${plain} PARENT_SCOPE)
endfunction()
