// Every stage is made and released through a factory named after it: Create() constructs the
// stage and returns it through its interface, or null when memory is short; Destroy() deletes it
// (a null pointer is ignored). Stages own the stages they use through TESSALUNE_OWNED members.
#pragma once

#include "factory_owner.h"

// The owner type of a stage made by its factory.
#define TESSALUNE_OWNED(Stage) ::audio_blocks::FactoryOwner<Stage##_Interface, &Stage##_Factory::Destroy>

#define TESSALUNE_DECLARE_FACTORY(Stage)                       \
    class Stage##_Factory {                                    \
    public:                                                    \
        static Stage##_Interface* Create();                    \
        static void Destroy(Stage##_Interface* stage);         \
    }

#define TESSALUNE_DEFINE_FACTORY(Stage)                                                      \
    Stage##_Interface* Stage##_Factory::Create() { return ::audio_blocks::MakeBlock<Stage>(); } \
    void Stage##_Factory::Destroy(Stage##_Interface* stage) { delete stage; }
