; The demo program: started with "-l DEMO -P HELLO" it runs as program 203
; of the library DEMO, counts its runs in the record VISITS of the data file
; DEMODATA (when there is one) and ends the run with ESC.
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
        STR= KEY "DEMODATA"
        3
        OPENDCOM OPEN DATA ON 0 end     ; no data file: nothing to count
        STR= KEY "VISITS"
        REC=0
        LOCK            ; the visit counter, read under lock
        3
        READ KEY first
        FIELD 8 R
        1
        +
        INIT RP
        FIELD= 8 R      ; one more, written back in place
        WRITE BACK
        GO TO close
first:  STR= KEY "VISITS"
        REC=0
        1
        FIELD= 8 W      ; the first visit
        3
        WRITE KEY close
close:  3
        OPENDCOM CLOSE
end:    ESC             ; the end of a -P run
never:  TRAP
