; border.bin: sets the border to red and returns to BASIC.
; Assembled at 32768; the five bytes are 3E 02 D3 FE C9.
        ORG 32768
        LD A,2          ; 3E 02   colour 2, red
        OUT (254),A     ; D3 FE   the border is the low 3 bits of port 254
        RET             ; C9      back to BASIC
