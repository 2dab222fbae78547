; With interrupts disabled a tick goes by; then STI, POPF and IRET each
; enable them and the held timer interrupt must come in before the next
; instruction.  For each: BIOS tick count before the wait, after the wait,
; after enabling (words at 0040:00F0.. in threes).
cpu 8086
org 100h
        mov ax, 40h
        mov es, ax
        mov di, 0F0h
        ; STI
        call held
        sti
        mov ax, [es:6Ch]
        stosw
        ; POPF
        call held
        pushf
        pop si
        or si, 200h
        push si
        popf
        mov ax, [es:6Ch]
        stosw
        ; IRET
        call held
        pushf
        pop si
        or si, 200h
        push si
        push cs
        mov si, after_iret
        push si
        iret
after_iret:
        mov ax, [es:6Ch]
        stosw
        mov ax, 4C00h
        int 21h
; Disables interrupts and spins past a tick; stores the count before and after.
held:   cli
        mov ax, [es:6Ch]
        stosw
        mov cx, 40000
.spin:  loop .spin
        mov ax, [es:6Ch]
        stosw
        ret
