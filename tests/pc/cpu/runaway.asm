; Never ends, with interrupts off.
cpu 8086
org 100h
        cli
spin:   jmp spin
