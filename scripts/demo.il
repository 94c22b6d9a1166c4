; The demo program: started with "-l DEMO -P HELLO" it runs as program 203
; of the library DEMO and ends the run with ESC.
.library DEMO 1
.program 203 HELLO
        3               ; compare two literals
        3
        IF = equal
        TRAP            ; never reached
equal:  NOP
        GO TO far       ; a long branch into the next segment
        .NEXT
far:    10
        DELAY           ; a tenth of a second
        1
        2
        IF >= never     ; 1 >= 2 is false: not taken
        ESC             ; the end of a -P run
never:  TRAP
