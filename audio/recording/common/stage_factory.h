// Every stage is made and released through a factory named after it: Create() constructs the
// stage and returns it through its interface, Destroy() deletes it (a null pointer is ignored).
#pragma once

#define TESSALUNE_DECLARE_FACTORY(Stage)                       \
    class Stage##_Factory {                                    \
    public:                                                    \
        static Stage##_Interface* Create();                    \
        static void Destroy(Stage##_Interface* stage);         \
    }

#define TESSALUNE_DEFINE_FACTORY(Stage)                                         \
    Stage##_Interface* Stage##_Factory::Create() { return new Stage(); }        \
    void Stage##_Factory::Destroy(Stage##_Interface* stage) { delete stage; }
