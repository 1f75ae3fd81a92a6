// The demo window's GLUT callbacks, and the fog switches that the keyboard
// drives. main registers them; the tests call them directly.
#pragma once

// Fits the viewport to the window and sets a 45-degree perspective.
void reshape(int width, int height);
// Sets the fog parameters, draws FRAME_LIST and swaps the buffers.
void display();
// Asks for the next frame, so the window redraws all the time.
void idle();
// q or Q quits with status 255, f or F turns fog on, g or G turns it off.
void keyboard(unsigned char key, int x, int y);

// Turn the fog on and off; it shows from the next frame on.
void fog_on();
void fog_off();
