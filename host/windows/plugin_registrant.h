#pragma once

class ViewController;

// Registers every plug-in with the engine, in the order the application relies on.
void RegisterPlugins(ViewController& view_controller);
