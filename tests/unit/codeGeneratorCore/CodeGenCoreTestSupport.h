// Shared fixtures of the code generator core tests: a back end writing into memory, the one
// register manager and traversal object, and a fresh IR context behind the builder.
#ifndef HELIART_TESTS_UNIT_CODEGENERATORCORE_CODEGENCORETESTSUPPORT_H
#define HELIART_TESTS_UNIT_CODEGENERATORCORE_CODEGENCORETESTSUPPORT_H

#include "codeGenerator/Tppc/BackEnd.h"
#include "codeGenerator/Tppc/BackEndSwitches.h"
#include "codeGenerator/Tppc/GeneratedNodeClasses.h"
#include "translationDataManager/common/GenControllerRecord.h"
#include "translationDataManager/common/TranslationSettings.h"
#include "platform/ExecutableMemory.h"

#include "codeGenerator/common/GroupBlockCodeState.h"
#include "subjectMachineStateManager/common/TranslationControlSwitchValues.h"
#include "codeGenerator/common/GenericRegisterManagement.h"
#include "codeGenerator/common/TraversalOrdering.h"
#include "irConstructor/common/GenericExpressionInterface.h"
#include "translationDataManager/common/TranslationSettings.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

// Declares name[] .. nameEnd[]: the words the cross assembler makes of `text`.
#define ASSEMBLER_ORACLE(name, text)                                                        \
    extern "C" const uint32_t name[], name##End[];                                          \
    __asm__(".pushsection .rodata\n.balign 4\n.globl " #name "\n" #name ":\n" text "\n"     \
            ".globl " #name "End\n" #name "End:\n.popsection\n")

#define ORACLE_WORDS(name) std::vector<uint32_t>(name, name##End)


// A back end writing into plain memory, with the translation controller's record in place.
class WordBufferFixture : public ::testing::Test {
protected:
    static constexpr size_t kWords = 4096;

    void SetUp() override
    {
        words_.assign(kWords, 0xDEADBEEFu);
        TargetAddress words = reinterpret_cast<TargetAddress>(words_.data());
        buffer_.init(words, words + kWords * 4);
        backEnd_.installCodeBuffer(&buffer_);
        genControllerRecord_ = GenControllerRecord();
        genControllerRecord = &genControllerRecord_;
    }
    void TearDown() override { genControllerRecord = nullptr; }

    std::vector<uint32_t> emittedSince(TargetAddress from)
    {
        const uint32_t* p = reinterpret_cast<const uint32_t*>(from);
        return std::vector<uint32_t>(p, reinterpret_cast<const uint32_t*>(backEnd_.getCurrentAddress()));
    }

    std::vector<uint32_t> words_;
    TargetCodeBuffer buffer_;
    BackEnd backEnd_;
    GenControllerRecord genControllerRecord_;
};

// The register manager over a word buffer, reset for a block with EAX..EDI bound.
class RegisterManagerFixture : public WordBufferFixture {
protected:
    void SetUp() override
    {
        WordBufferFixture::SetUp();
        installGeneratedNodeClasses(); // nodes get their generating classes when made
        manager_.reset(new GenericRegisterManagement(&backEnd_));
        genericRegisterManagement = manager_.get();
        ordering_.reset(new TraversalOrdering);
        traversalOrdering = ordering_.get();
        groupBlockCodeState = GroupBlockCodeState();
        SPILL_POLICY = 0;
        useStartUpTranslationSettings();
        manager_->reset();
        manager_->bindSubjectHomes();
        mark_ = backEnd_.getCurrentAddress();
    }
    void TearDown() override
    {
        groupBlockCodeState = GroupBlockCodeState();
        genericRegisterManagement = nullptr;
        traversalOrdering = nullptr;
        WordBufferFixture::TearDown();
    }
    // Words planted since the last call (or the fixture's start).
    std::vector<uint32_t> planted()
    {
        std::vector<uint32_t> w = emittedSince(mark_);
        mark_ = backEnd_.getCurrentAddress();
        return w;
    }
    void startGroupBlock() { groupBlockCodeState.inProgress = 1; }
    // What a translation without precise exceptions has, as far as the ordered driver reads it.
    static void useStartUpTranslationSettings()
    {
        translationSettings = TranslationSettings();
        translationSettings.partialDeadCodeNcb = 1;
        translationSettings.partialDeadCodeCj = 1;
        translationSettings.aggressiveRegReuse = 1;
        translationSettings.elideRegisterWrites = 1;
        translationSettings.preciseTraversal = 1;
    }

    GenericRegisterManagement& m() { return *manager_; }
    std::unique_ptr<GenericRegisterManagement> manager_;
    std::unique_ptr<TraversalOrdering> ordering_;
    TargetAddress mark_ = 0;
};

// As above, with an IR context behind the global builder.
class IRGenerationFixture : public RegisterManagerFixture {
protected:
    void SetUp() override
    {
        RegisterManagerFixture::SetUp();
        context_.reset(new IRContext);
        expressionBuilder.irContext = context_.get();
    }
    void TearDown() override
    {
        expressionBuilder.irContext = nullptr;
        RegisterManagerFixture::TearDown();
    }
    GenericExpressionInterfaceIRMkI& b() { return expressionBuilder; }
    // The block's live nodes through the translator's build-order driver (generateLite in
    // creation order); the records stay attached for the test to read. The IR modifier's
    // lowerings stay out of the way of the node shapes these tests look at.
    void generateInBuildOrder()
    {
        const bool modify = IR_MODIFIER_BB;
        IR_MODIFIER_BB = false;
        ordering_->generateInBuildOrder(nullptr, context_.get(), nullptr);
        IR_MODIFIER_BB = modify;
    }
    std::unique_ptr<IRContext> context_;
};

#endif
