// Base of every public-parameter wrapper: display name, value strategy, the class of the value
// (fetched once and kept) and the validity check.
#pragma once

#include <tickets/DV_TParameterValueStrategy.h>

#include <Vessa/VessaParametersParameter.h>

#include <nqtypes/NQ_EException.h>

#include <exception>
#include <memory>
#include <string>

class DV_TParameter : public Vessa::VessaParametersParameter {
public:
    DV_TParameter(const std::string& parameterID, const Vessa::uni16string& name,
                  std::unique_ptr<DV_TParameterValueStrategy> strategy);
    DV_TParameter(const DV_TParameter&) = delete;
    DV_TParameter& operator=(const DV_TParameter&) = delete;
    ~DV_TParameter() override;

    // Throws NQ_EException when the value cannot be had.
    virtual void Validate();

    const TK_ITypeInfo* GetTypeInfo();
    NQ_TAny& GetValue();
    bool SetValue(const NQ_TAny& value);
    // Exact class-name comparison against the class of the first value seen.
    bool IsValueOfClass(const char* className);
    // One of the six integer classes up to 32 bits; `className` gets the matching name.
    bool IsIntegerValue(const char** className = nullptr);
    // The display name for log lines.
    std::string LogName();

protected:
    Vessa::uni16string GetNameSelf() override;
    DV_TParameterValueStrategy& Strategy() { return *mStrategy; }
    // Logs one level-1 line for a failure that a getter or setter swallows.
    void LogFailure(const char* operation, const char* message);
    // The class name of the first value seen ("" when it could not be had).
    const std::string& ValueClassName();
    // Runs `body`; an exception becomes one level-1 line and `fallback`. Getters and setters
    // go through it so that no exception reaches the job service.
    template <class R, class F>
    R Guarded(const char* operation, R fallback, F&& body) noexcept {
        try {
            return body();
        } catch (const NQ_EException& e) {
            LogFailure(operation, e.what());
        } catch (const std::exception& e) {
            LogFailure(operation, e.what());
        }
        return fallback;
    }

private:
    Vessa::uni16string mName;
    std::unique_ptr<DV_TParameterValueStrategy> mStrategy;
    bool mClassKnown = false;
    std::string mValueClass;
};
